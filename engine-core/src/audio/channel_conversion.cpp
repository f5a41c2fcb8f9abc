#include "quorvel/audio/channel_conversion.h"

#include <algorithm>
#include <cassert>
#include <string>
#include <variant>

#include "audio/audio_texts.h"
#include "audio/resample/sinc_table.h"
#include "quorvel/audio/resample_limits.h"
#include "quorvel/types/allocation.h"
#include "quorvel/types/stop_scope.h"

namespace quorvel::audio {
namespace {

// Samples one block holds over all its channels, read and converted: 8 MiB.
constexpr std::uint64_t kBlockSamples = std::uint64_t{1} << 21;

// Samples per channel a block holds at least, so that the taps each block
// reads again before its first sample stay a small share of what it reads.
constexpr std::uint64_t kMinChannelSamples = std::uint64_t{1} << 14;

// Periods of the rate pair a block spans at least, when it can, so that each
// phase of the conversion fills whole runs of vector lanes.
constexpr std::uint64_t kMinBlockPeriods = 8;

}  // namespace

Result<ChannelConversion::Source> ChannelConversion::open_source(const AudioInput& input) {
  if (const auto* path = std::get_if<std::filesystem::path>(&input)) {
    QUORVEL_TRY(WavChannelReader wav, WavChannelReader::open(*path));
    return Source(std::in_place_type<WavChannelReader>, std::move(wav));
  }
  QUORVEL_TRY(DecodedAudio mono, decode_samples_input(std::get<AudioSamples>(input)));
  return Source(std::in_place_type<DecodedAudio>, std::move(mono));
}

Result<ChannelConversion> ChannelConversion::plan(const AudioInput& input, std::uint32_t target_sample_rate,
                                                  ResamplerCache<SincResampler>& resamplers) {
  if (target_sample_rate == 0) return QuorvelEngineError::invalid_manifest(std::string(texts::kZeroTargetRate));
  QUORVEL_TRY(Source source, open_source(input));
  const auto* wav = std::get_if<WavChannelReader>(&source);
  const std::uint64_t frames = wav != nullptr ? wav->frames() : std::get<DecodedAudio>(source).samples.size();
  const std::uint32_t source_rate = wav != nullptr ? wav->sample_rate() : std::get<DecodedAudio>(source).sample_rate;
  // A file at 0 Hz is refused after its samples, as when it is mixed.
  if (wav != nullptr && source_rate == 0) {
    if (auto checked = wav->check_samples(); !checked) return std::move(checked).error();
  }
  const bool unchanged = source_rate == target_sample_rate || frames == 0;
  std::shared_ptr<const SincResampler> resampler;
  if (!unchanged) {
    QUORVEL_TRY(resampler, resamplers.get(source_rate, target_sample_rate));
  }
  // Bounded from the header, before any sample is read.
  const std::string source_text = wav != nullptr ? wav->source() : std::string(kSamplesInputSource);
  const std::uint64_t kept = unchanged ? frames : resampler->kept_length(frames);
  if (auto fits =
          check_recording_size(source_text, frames, source_rate, kept, unchanged ? source_rate : target_sample_rate);
      !fits) {
    return std::move(fits).error();
  }
  if (wav != nullptr) {
    if (auto checked = wav->check_samples(); !checked) return std::move(checked).error();
  }
  if (unchanged) return ChannelConversion(std::move(source), target_sample_rate, frames, nullptr);
  QUORVEL_TRY(const std::uint64_t length, resampler->converted_length(frames));
  return ChannelConversion(std::move(source), target_sample_rate, length, std::move(resampler));
}

std::size_t ChannelConversion::channel_count() const {
  if (const auto* wav = std::get_if<WavChannelReader>(&source_)) return wav->channel_count();
  return 1;
}

std::uint32_t ChannelConversion::source_sample_rate() const {
  if (const auto* wav = std::get_if<WavChannelReader>(&source_)) return wav->sample_rate();
  return std::get<DecodedAudio>(source_).sample_rate;
}

std::uint64_t ChannelConversion::source_length() const {
  if (const auto* wav = std::get_if<WavChannelReader>(&source_)) return wav->frames();
  return std::get<DecodedAudio>(source_).samples.size();
}

float ChannelConversion::duration_s() const { return duration_s_of(length_, target_sample_rate_); }

ChannelConversion::BlockShape ChannelConversion::block_shape(std::size_t channels, std::uint64_t samples) const {
  const auto at_most_channels = [&](std::uint64_t count) {
    return static_cast<std::size_t>(std::clamp<std::uint64_t>(count, 1, channels));
  };
  const std::uint64_t per_channel = std::max(kBlockSamples / channels, kMinChannelSamples);
  if (!resampler_) {
    const std::uint64_t block = std::min(per_channel, samples);
    const std::size_t group = at_most_channels(kBlockSamples / block);
    return {block, block, group, group};
  }
  // A block of b converted samples reads at most ceil(b × S / T) + kSincTaps
  // samples of each channel: with b × (S + T) / T within `room`, both fit in
  // per_channel. Whole runs of periods of the rate pair where they fit.
  const std::uint64_t period = resampler_->period();
  const std::uint64_t input_period = resampler_->input_period();
  const std::uint64_t room = per_channel - static_cast<std::uint64_t>(kSincTaps) - 1;
  std::uint64_t block = std::max<std::uint64_t>(1, room * period / (period + input_period));
  if (block >= kMinBlockPeriods * period) block -= block % (kMinBlockPeriods * period);
  block = std::min(block, samples);
  const std::uint64_t frames =
      std::min((block * input_period + period - 1) / period + static_cast<std::uint64_t>(kSincTaps), source_length());
  // Channels converted at once with their reads within a block, their
  // converted samples within half of it; then channels read at once within
  // what those leave: every channel of the block when all fit, and of a short
  // file of thousands of channels whose block is mostly converted samples.
  const std::size_t converted = at_most_channels(std::min(kBlockSamples / (block + frames), kBlockSamples / 2 / block));
  const std::size_t read = std::max(converted, at_most_channels((kBlockSamples - converted * block) / frames));
  return {block, frames, read, converted};
}

Result<void> ChannelConversion::read(Channels channels, SampleRange frames, std::span<float> buffer,
                                     std::vector<std::span<const float>>& windows) const {
  windows.clear();
  if (const auto* mono = std::get_if<DecodedAudio>(&source_)) {
    windows.push_back(std::span(mono->samples).subspan(frames.begin, frames.size()));
    return ok();
  }
  const auto length = static_cast<std::size_t>(frames.size());
  assert(channels.count * length <= buffer.size() && "the buffer holds a block's frames of a group");
  std::vector<std::span<float>> filled;
  filled.reserve(channels.count);
  for (std::size_t index = 0; index < channels.count; ++index) {
    filled.push_back(buffer.subspan(index * length, length));
    windows.push_back(filled.back());
  }
  return std::get<WavChannelReader>(source_).read_frames(frames, channels.first, filled);
}

Result<void> ChannelConversion::convert(Channels channels, SampleRange samples, const BlockFold& fold) {
  if (channels.count == 0 || samples.size() == 0) return ok();
  if (stop_requested()) return stopped_error();
  const BlockShape shape = block_shape(channels.count, samples.size());
  const std::size_t channels_end = channels.first + channels.count;
  // Sized once for the largest block: a buffer grown in place would copy itself.
  std::vector<float> read_buffer = sized_vector<float>(
      std::holds_alternative<WavChannelReader>(source_) ? static_cast<std::size_t>(shape.frames) * shape.read_channels
                                                        : 0);
  std::vector<std::span<const float>> windows;
  std::vector<float> converted =
      sized_vector<float>(resampler_ ? static_cast<std::size_t>(shape.samples) * shape.converted_channels : 0);
  std::vector<SincStretch> stretches;
  for (std::uint64_t begin = samples.begin; begin < samples.end; begin += shape.samples) {
    if (stop_requested()) return stopped_error();
    const SampleRange block{begin, std::min(samples.end, begin + shape.samples)};
    const SampleRange frames = resampler_ ? resampler_->input_samples(block, source_length()) : block;
    for (std::size_t first_read = channels.first; first_read < channels_end; first_read += shape.read_channels) {
      const Channels read_group{first_read, std::min(shape.read_channels, channels_end - first_read)};
      if (auto done = read(read_group, frames, read_buffer, windows); !done) return done;
      if (!resampler_) {
        for (std::size_t index = 0; index < read_group.count; ++index) {
          fold(read_group.first + index, block.begin, windows[index]);
        }
        continue;
      }
      for (std::size_t first = 0; first < read_group.count; first += shape.converted_channels) {
        const std::size_t count = std::min(shape.converted_channels, read_group.count - first);
        stretches.clear();
        for (std::size_t index = 0; index < count; ++index) {
          const std::span<float> output =
              std::span(converted).subspan(index * shape.samples, static_cast<std::size_t>(block.size()));
          stretches.push_back({windows[first + index], frames.begin, output, block.begin});
        }
        if (auto done = resampler_->convert_stretches(stretches); !done) return done;
        for (std::size_t index = 0; index < count; ++index) {
          fold(read_group.first + first + index, block.begin, stretches[index].output);
        }
      }
    }
  }
  return ok();
}

Result<std::vector<std::vector<float>>> ChannelConversion::take(Channels channels, SampleRange samples) {
  if (stop_requested()) return stopped_error();
  // Each channel reserved, not filled: a channel's blocks come in order and
  // are appended once converted, each block after its ask of the stop scope.
  std::vector<std::vector<float>> kept(channels.count);
  for (std::vector<float>& channel : kept) channel = reserved_vector<float>(static_cast<std::size_t>(samples.size()));
  if (auto taken =
          convert(channels, samples,
                  [&](std::size_t channel, [[maybe_unused]] std::uint64_t first, std::span<const float> block) {
                    std::vector<float>& into = kept[channel - channels.first];
                    assert(into.size() == first - samples.begin && "a channel's blocks come in order");
                    into.insert(into.end(), block.begin(), block.end());
                  });
      !taken) {
    return std::move(taken).error();
  }
  return kept;
}

}  // namespace quorvel::audio
