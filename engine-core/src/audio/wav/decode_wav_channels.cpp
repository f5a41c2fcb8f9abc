#include <cmath>
#include <string>
#include <vector>

#include "audio/audio_texts.h"
#include "audio/wav/sample_scaling.h"
#include "quorvel/audio/decode_audio.h"
#include "quorvel/audio/wav_reader.h"

namespace quorvel::audio {
namespace {

Result<std::vector<float>> read_scaled(const WavReader& reader) {
  if (reader.header().format == WavSampleFormat::Float) return reader.float_samples();
  QUORVEL_TRY(const std::vector<std::int32_t> integers, reader.integer_samples());
  return scale_integer_samples(integers, reader.header().bits_per_sample);
}

}  // namespace

Result<DecodedChannels> decode_wav_channels(const std::filesystem::path& path) {
  // The reader refuses a header without channels ("WAV declares zero channels").
  QUORVEL_TRY(const WavReader reader, WavReader::open(path));
  QUORVEL_TRY(const std::vector<float> interleaved, read_scaled(reader));
  for (const float sample : interleaved) {
    if (!std::isfinite(sample)) return QuorvelEngineError::audio_decode("decoded WAV contains non-finite samples");
  }
  const std::size_t channel_count = reader.header().channels;
  if (interleaved.size() % channel_count != 0) {
    return QuorvelEngineError::audio_decode("WAV sample count is not divisible by its channel count");
  }
  if (reader.header().sample_rate == 0) {
    return QuorvelEngineError::audio_decode(std::string(texts::kZeroSampleRate));
  }

  const std::size_t frames = interleaved.size() / channel_count;
  std::vector<std::vector<float>> channels(channel_count, std::vector<float>(frames));
  for (std::size_t frame = 0; frame < frames; ++frame) {
    for (std::size_t channel = 0; channel < channel_count; ++channel) {
      channels[channel][frame] = interleaved[frame * channel_count + channel];
    }
  }
  return DecodedChannels{std::move(channels), reader.header().sample_rate};
}

}  // namespace quorvel::audio
