#include "quorvel/audio/channel_conversion.h"

#include <algorithm>
#include <optional>
#include <span>
#include <string>
#include <variant>

#include "audio/audio_texts.h"
#include "quorvel/core/parallel_tasks.h"
#include "quorvel/cores/usable_cores.h"

namespace quorvel::audio {
namespace {

// Converted samples that channels converted side by side may hold at once
// (64 MiB): a longer channel is converted alone.
constexpr std::uint64_t kRoundSamples = std::uint64_t{1} << 24;

// Converted samples that pay for starting one more thread.
constexpr std::uint64_t kSamplesPerThread = std::uint64_t{1} << 16;

// How many channels of `length` converted samples go side by side.
std::size_t channels_per_round(std::uint64_t length, std::size_t cores) {
  return static_cast<std::size_t>(std::clamp<std::uint64_t>(kRoundSamples / std::max<std::uint64_t>(length, 1), 1,
                                                            std::max<std::size_t>(cores, 1)));
}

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
  if (source_rate == target_sample_rate || frames == 0) {
    return ChannelConversion(std::move(source), target_sample_rate, frames, nullptr);
  }
  QUORVEL_TRY(std::shared_ptr<const SincResampler> resampler, resamplers.get(source_rate, target_sample_rate));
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

float ChannelConversion::duration_s() const { return duration_s_of(length_, target_sample_rate_); }

Result<std::vector<std::vector<float>>> ChannelConversion::read(std::size_t count) {
  if (const auto* wav = std::get_if<WavChannelReader>(&source_)) return wav->read_channels(count);
  std::vector<std::vector<float>> channels;
  if (count > 0) channels.push_back(std::move(std::get<DecodedAudio>(source_).samples));
  return channels;
}

Result<void> ChannelConversion::convert(std::size_t count, const Fold& fold) {
  QUORVEL_TRY(std::vector<std::vector<float>> channels, read(count));
  if (!resampler_) {
    for (std::size_t index = 0; index < count; ++index) fold(index, std::move(channels[index]));
    return ok();
  }
  const std::size_t round = channels_per_round(length_, cores::usable_cores());
  for (std::size_t first = 0; first < count; first += round) {
    const std::span<std::vector<float>> taken = std::span(channels).subspan(first, std::min(round, count - first));
    if (auto converted = convert_round(taken, first, fold); !converted) return converted;
  }
  return ok();
}

Result<std::vector<std::vector<float>>> ChannelConversion::take(std::size_t count) {
  std::vector<std::vector<float>> kept;
  kept.reserve(count);
  if (auto taken = convert(count, [&](std::size_t, std::vector<float> channel) { kept.push_back(std::move(channel)); });
      !taken) {
    return std::move(taken).error();
  }
  return kept;
}

Result<void> ChannelConversion::convert_round(std::span<std::vector<float>> channels, std::size_t first,
                                              const Fold& fold) const {
  const std::uint64_t samples = channels.size() * length_;
  const auto threads = static_cast<std::size_t>(
      std::min<std::uint64_t>(channels.size(), (samples + kSamplesPerThread - 1) / kSamplesPerThread));
  std::vector<std::optional<Result<std::vector<float>>>> converted(channels.size());
  run_tasks<std::monostate>(channels.size(), threads, [&](std::size_t index, std::monostate&) {
    converted[index].emplace(resampler_->convert(channels[index]));
    std::vector<float>().swap(channels[index]);
  });
  for (std::size_t index = 0; index < channels.size(); ++index) {
    Result<std::vector<float>> channel = std::move(*converted[index]);
    converted[index].reset();
    if (!channel) return std::move(channel).error();
    fold(first + index, std::move(channel).value());
  }
  return ok();
}

}  // namespace quorvel::audio
