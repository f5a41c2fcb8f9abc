#include <string>

#include "audio/cached_spectrogram/channel_selection.h"
#include "quorvel/audio/cached_spectrogram/cached_spectrogram_frontend.h"
#include "quorvel/audio/channel_conversion.h"
#include "quorvel/types/float_text.h"

namespace quorvel::audio {

Result<PreparedSpectrogram> CachedSpectrogramFrontend::prepare(const AudioInput& input) const {
  // The duration is known once the conversion is checked, so a short recording
  // is refused before any channel is converted; only the channels that the
  // selection reads are converted at all.
  QUORVEL_TRY(ChannelConversion channels, ChannelConversion::plan(input, config_.sample_rate, *resamplers_));
  const float duration_s = channels.duration_s();
  if (duration_s < 0.5f) {
    return QuorvelEngineError::audio_preprocess(
        "recording is too short for cached spectrogram inference: " + fixed_decimal(duration_s, 3) + "s");
  }
  QUORVEL_TRY(std::vector<float> signal, select_channel(*this, channels));
  QUORVEL_TRY(CachedSpectrogram spectrogram, compute_cache(signal));
  return PreparedSpectrogram{std::move(spectrogram), signal.size(), config_.sample_rate, duration_s};
}

}  // namespace quorvel::audio
