#include <cmath>
#include <span>
#include <string>
#include <variant>

#include "audio/audio_texts.h"
#include "audio/wav/sample_scaling.h"
#include "quorvel/audio/decode_audio.h"
#include "quorvel/audio/wav_reader.h"

namespace quorvel::audio {
namespace {

// The text of a read that ran into the end of the file.
constexpr const char* kUnexpectedEndOfFile = "unexpected end of file";

QuorvelEngineError zero_sample_rate() { return QuorvelEngineError::audio_decode(std::string(texts::kZeroSampleRate)); }

// 16-bit data, the common case, converted in one pass over the data block.
// The block is only as large as the file holds: a header claiming more than
// the file's remaining bytes is refused before anything is sized from it.
Result<std::vector<float>> read_16_bit_block(const WavReader& reader) {
  const std::span<const std::uint8_t> block = reader.data_bytes();
  if (block.size() / 2 < reader.header().total_samples) {
    return QuorvelEngineError::audio_decode(std::string("WAV data read: ") + kUnexpectedEndOfFile);
  }
  std::vector<float> samples(static_cast<std::size_t>(reader.header().total_samples));
  for (std::size_t index = 0; index < samples.size(); ++index) {
    const auto value = static_cast<std::int16_t>(block[2 * index] | (block[2 * index + 1] << 8));
    samples[index] = static_cast<float>(value) * 3.0517578e-05f;
  }
  return samples;
}

Result<std::vector<float>> read_interleaved(const WavReader& reader) {
  const WavHeader& header = reader.header();
  if (header.format == WavSampleFormat::Float) return reader.float_samples();
  if (header.bits_per_sample == 16) return read_16_bit_block(reader);
  QUORVEL_TRY(const std::vector<std::int32_t> integers, reader.integer_samples());
  return scale_integer_samples(integers, header.bits_per_sample);
}

// One output sample per complete frame: the channel values summed in channel
// order, then divided by the channel count, all in single precision.
std::vector<float> mix_to_mono(std::span<const float> interleaved, std::uint16_t channels) {
  const float divisor = static_cast<float>(channels);
  std::vector<float> mono(interleaved.size() / channels);
  for (std::size_t frame = 0; frame < mono.size(); ++frame) {
    float sum = 0.0f;
    for (std::size_t channel = 0; channel < channels; ++channel) sum += interleaved[frame * channels + channel];
    mono[frame] = sum / divisor;
  }
  return mono;
}

Result<DecodedAudio> decode_wav_file(const std::filesystem::path& path) {
  QUORVEL_TRY(const WavReader reader, WavReader::open(path));
  QUORVEL_TRY(std::vector<float> interleaved, read_interleaved(reader));
  const WavHeader& header = reader.header();
  if (header.sample_rate == 0) return zero_sample_rate();
  if (header.channels == 1) return DecodedAudio{std::move(interleaved), header.sample_rate};
  return DecodedAudio{mix_to_mono(interleaved, header.channels), header.sample_rate};
}

}  // namespace

Result<DecodedAudio> decode_samples_input(const AudioSamples& input) {
  for (const float sample : input.samples) {
    if (!std::isfinite(sample)) return QuorvelEngineError::audio_decode("raw audio samples must be finite");
  }
  if (input.sample_rate == 0) return zero_sample_rate();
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
  return DeclaredAudio{header.total_samples / header.channels, header.sample_rate};
}

float duration_s_of(std::uint64_t samples, std::uint32_t sample_rate) {
  return static_cast<float>(samples) / static_cast<float>(sample_rate);
}

}  // namespace quorvel::audio
