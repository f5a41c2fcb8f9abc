#include <cmath>
#include <span>
#include <string>
#include <variant>

#include "audio/audio_texts.h"
#include "audio/wav/sample_blocks.h"
#include "quorvel/audio/decode_audio.h"
#include "quorvel/audio/resample_limits.h"
#include "quorvel/audio/wav_reader.h"
#include "quorvel/types/allocation.h"

namespace quorvel::audio {
namespace {

// The text of a read that ran into the end of the file.
constexpr const char* kUnexpectedEndOfFile = "unexpected end of file";

QuorvelEngineError zero_sample_rate() { return QuorvelEngineError::audio_decode(std::string(texts::kZeroSampleRate)); }

// 16-bit data, the common case, is one block that the file must hold in
// full; other data fails with the reader's text. Either way the check comes
// before anything is sized from the header.
Result<void> check_data_held(const WavReader& reader) {
  const WavHeader& header = reader.header();
  if (header.format == WavSampleFormat::Integer && header.bits_per_sample == 16) {
    if (reader.held_samples() < header.total_samples) {
      return QuorvelEngineError::audio_decode(std::string("WAV data read: ") + kUnexpectedEndOfFile);
    }
    return ok();
  }
  return reader.check_declared_samples_held();
}

// One output sample per complete frame: the channel values summed in channel
// order, then divided by the channel count, all in single precision.
void mix_to_mono(std::span<const float> frames, std::uint16_t channels, float* mono) {
  const float divisor = static_cast<float>(channels);
  for (std::size_t first = 0; first < frames.size(); first += channels) {
    float sum = 0.0f;
    for (std::size_t channel = 0; channel < channels; ++channel) sum += frames[first + channel];
    *mono++ = sum / divisor;
  }
}

// Decoded block by block straight into the mono samples.
Result<DecodedAudio> decode_wav_file(const std::filesystem::path& path) {
  QUORVEL_TRY(const WavMonoReader reader, WavMonoReader::open(path));
  const std::uint64_t samples = reader.samples();
  if (auto fits = check_recording_size(reader.source(), samples, reader.sample_rate(), samples, reader.sample_rate());
      !fits) {
    return std::move(fits).error();
  }
  // Reserved, not filled: the samples are added block by block after the
  // block's ask of the stop scope, so a stop is heard before the recording's
  // memory is touched.
  std::vector<float> mono = reserved_vector<float>(static_cast<std::size_t>(samples));
  if (auto read = reader.read([&](std::span<const float> block) -> Result<void> {
        mono.insert(mono.end(), block.begin(), block.end());
        return ok();
      });
      !read) {
    return std::move(read).error();
  }
  if (reader.sample_rate() == 0) return zero_sample_rate();
  return DecodedAudio{std::move(mono), reader.sample_rate()};
}

}  // namespace

Result<WavMonoReader> WavMonoReader::open(const std::filesystem::path& path) {
  QUORVEL_TRY(WavReader reader, WavReader::open(path));
  if (auto held = check_data_held(reader); !held) return std::move(held).error();
  return WavMonoReader(std::move(reader));
}

Result<void> WavMonoReader::read(const std::function<Result<void>(std::span<const float>)>& visit) const {
  const WavHeader& header = reader_.header();
  if (header.channels == 1) {
    return for_each_sample_block(reader_, 0, samples(),
                                 [&](std::span<const float> block, std::uint64_t) { return visit(block); });
  }
  std::vector<float> mono(static_cast<std::size_t>(block_frames(header.channels)));
  return for_each_sample_block(reader_, 0, samples() * header.channels,
                               [&](std::span<const float> block, std::uint64_t) {
                                 const std::span<float> mixed = std::span(mono).first(block.size() / header.channels);
                                 mix_to_mono(block, header.channels, mixed.data());
                                 return visit(mixed);
                               });
}

Result<void> check_samples_input(const AudioSamples& input) {
  for (const float sample : input.samples) {
    if (!std::isfinite(sample)) return QuorvelEngineError::audio_decode("raw audio samples must be finite");
  }
  if (input.sample_rate == 0) return zero_sample_rate();
  return ok();
}

Result<DecodedAudio> decode_samples_input(const AudioSamples& input) {
  if (auto checked = check_samples_input(input); !checked) return std::move(checked).error();
  const std::uint64_t samples = input.samples.size();
  if (auto fits = check_recording_size(kSamplesInputSource, samples, input.sample_rate, samples, input.sample_rate);
      !fits) {
    return std::move(fits).error();
  }
  return DecodedAudio{input.samples, input.sample_rate};
}

Result<DecodedAudio> decode_audio_input(const AudioInput& input) {
  if (const auto* path = std::get_if<std::filesystem::path>(&input)) return decode_wav_file(*path);
  return decode_samples_input(std::get<AudioSamples>(input));
}

std::optional<DeclaredAudio> declared_audio(const AudioInput& input) {
  const auto* path = std::get_if<std::filesystem::path>(&input);
  if (path == nullptr) return std::nullopt;
  const std::optional<WavDeclaration> declaration = WavReader::declaration(*path);
  if (!declaration || !declaration->holds_declared_samples || declaration->header.sample_rate == 0) {
    return std::nullopt;
  }
  const WavHeader& header = declaration->header;
  const std::uint64_t samples = header.total_samples / header.channels;
  if (samples > kMaxRecordingSamples) return std::nullopt;
  return DeclaredAudio{samples, header.sample_rate};
}

float duration_s_of(std::uint64_t samples, std::uint32_t sample_rate) {
  return static_cast<float>(samples) / static_cast<float>(sample_rate);
}

}  // namespace quorvel::audio
