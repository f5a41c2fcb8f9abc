#include <string>
#include <vector>

#include "audio/audio_texts.h"
#include "audio/wav/sample_blocks.h"
#include "quorvel/audio/decode_audio.h"
#include "quorvel/types/allocation.h"

namespace quorvel::audio {
namespace {

// Float data may hold infinities or NaN, refused by the block read (the
// same on every road); integer data never does. Read once through here so
// that the file is refused before any of it is converted.
Result<void> check_samples_finite(const WavReader& reader) {
  if (reader.header().format != WavSampleFormat::Float) return ok();
  return for_each_sample_block(reader, 0, reader.header().total_samples, [](std::span<const float>, std::uint64_t) {});
}

// The frames of `block` (whole frames of `channels` samples, the first of
// them frame `frame` of the windows) into the windows of channels
// first_channel, first_channel + 1, ...
void deinterleave(std::span<const float> block, std::size_t channels, std::uint64_t frame, std::size_t first_channel,
                  std::span<const std::span<float>> windows) {
  for (std::size_t window = 0; window < windows.size(); ++window) {
    float* out = windows[window].data() + frame;
    for (std::size_t at = first_channel + window; at < block.size(); at += channels) *out++ = block[at];
  }
}

}  // namespace

Result<WavChannelReader> WavChannelReader::open(const std::filesystem::path& path) {
  // The reader refuses a header without channels ("WAV declares zero channels").
  QUORVEL_TRY(WavReader reader, WavReader::open(path));
  if (auto held = reader.check_declared_samples_held(); !held) return std::move(held).error();
  return WavChannelReader(std::move(reader));
}

Result<void> WavChannelReader::check_samples() const {
  if (auto finite = check_samples_finite(reader_); !finite) return finite;
  // Channels kept apart have no sample for a partial frame's missing
  // channels: such a file is refused, where a mix drops the partial frame.
  if (reader_.header().total_samples % reader_.header().channels != 0) {
    return QuorvelEngineError::audio_decode("WAV sample count is not divisible by its channel count");
  }
  if (sample_rate() == 0) return QuorvelEngineError::audio_decode(std::string(texts::kZeroSampleRate));
  return ok();
}

Result<void> WavChannelReader::read_frames(SampleRange frames, std::size_t first_channel,
                                           std::span<const std::span<float>> windows) const {
  const std::size_t channels = channel_count();
  return for_each_sample_block(reader_, frames.begin * channels, frames.end * channels,
                               [&](std::span<const float> block, std::uint64_t first) {
                                 deinterleave(block, channels, first / channels - frames.begin, first_channel, windows);
                               });
}

Result<DecodedChannels> decode_wav_channels(const std::filesystem::path& path) {
  QUORVEL_TRY(const WavChannelReader reader, WavChannelReader::open(path));
  if (auto checked = reader.check_samples(); !checked) return std::move(checked).error();
  std::vector<std::vector<float>> channels = reserved_vector<std::vector<float>>(reader.channel_count());
  std::vector<std::span<float>> windows;
  windows.reserve(reader.channel_count());
  for (std::size_t channel = 0; channel < reader.channel_count(); ++channel) {
    windows.emplace_back(channels.emplace_back(sized_vector<float>(static_cast<std::size_t>(reader.frames()))));
  }
  if (auto read = reader.read_frames({0, reader.frames()}, 0, windows); !read) return std::move(read).error();
  return DecodedChannels{std::move(channels), reader.sample_rate()};
}

}  // namespace quorvel::audio
