#include <string>

#include "audio/cached_spectrogram/channel_selection.h"
#include "quorvel/audio/cached_spectrogram/cached_spectrogram_frontend.h"
#include "quorvel/audio/load_audio.h"
#include "quorvel/types/text.h"

namespace quorvel::audio {

Result<PreparedSpectrogram> CachedSpectrogramFrontend::prepare(const AudioInput& input) const {
  QUORVEL_TRY(LoadedAudioChannels loaded, load_audio_channels_at_sample_rate(input, config_.sample_rate));
  if (loaded.duration_s < 0.5f) {
    return QuorvelEngineError::audio_preprocess(
        "recording is too short for cached spectrogram inference: " + fixed_decimal(loaded.duration_s, 3) + "s");
  }
  QUORVEL_TRY(std::vector<float> signal, select_channel(*this, std::move(loaded.channels)));
  QUORVEL_TRY(CachedSpectrogram spectrogram, compute_cache(signal));
  return PreparedSpectrogram{std::move(spectrogram), signal.size(), config_.sample_rate, loaded.duration_s};
}

}  // namespace quorvel::audio
