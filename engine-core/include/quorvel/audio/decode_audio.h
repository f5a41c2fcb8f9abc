// Decoding a recording into single-precision samples at its own rate: mixed
// to one channel, or kept per channel.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quorvel/audio/sample_range.h"
#include "quorvel/audio/wav_reader.h"
#include "quorvel/types/inputs.h"
#include "quorvel/types/result.h"

namespace quorvel::audio {

struct DecodedAudio {
  std::vector<float> samples;     // one channel
  std::uint32_t sample_rate = 0;  // the recording's own rate, > 0

  friend bool operator==(const DecodedAudio&, const DecodedAudio&) = default;
};

struct DecodedChannels {
  std::vector<std::vector<float>> channels;  // file order, all of one length
  std::uint32_t sample_rate = 0;             // > 0

  friend bool operator==(const DecodedChannels&, const DecodedChannels&) = default;
};

// Integer samples become value / 2^(bits-1) in single precision, floats stay
// as stored; several channels are mixed to their single-precision mean frame
// by frame, a trailing partial frame dropped. A samples input is copied.
// Fails with the "Failed to decode audio: {}" kind: non-finite samples in a
// samples input, the WAV reader's texts, "WAV data read: {}" when 16-bit data
// is shorter than its header declares, more mono samples than
// kMaxRecordingSamples (check_recording_size, from the header), "WAV file
// {name}: sample {index} is not finite" for float data, and a sample rate
// of 0.
Result<DecodedAudio> decode_audio_input(const AudioInput& input);

// A WAV file decoded to one channel a block at a time, as decode_audio_input
// decodes it, for a caller that keeps only what it makes of the blocks.
class WavMonoReader {
 public:
  // Opens the file and checks that it holds what its header declares; fails
  // with the first two kinds of decode_audio_input's texts.
  static Result<WavMonoReader> open(const std::filesystem::path& path);

  // Mono samples, one per complete frame.
  std::uint64_t samples() const { return reader_.header().total_samples / reader_.header().channels; }
  // As written: 0 is left to the caller.
  std::uint32_t sample_rate() const { return reader_.header().sample_rate; }
  // "WAV file {path}", for the texts that name it.
  std::string source() const { return "WAV file " + reader_.name(); }

  // Calls visit(block) (a Result<void>, whose error ends the reads and is
  // returned) for consecutive blocks of the mono samples, in order. Fails
  // like WavChannelReader::read_frames, and with the text of a float sample
  // that is not finite.
  Result<void> read(const std::function<Result<void>(std::span<const float>)>& visit) const;

 private:
  explicit WavMonoReader(WavReader reader) : reader_(std::move(reader)) {}

  WavReader reader_;
};

// A WAV file's channels, read apart: a stretch of frames of the file is read
// a block at a time, and only the channels asked for are kept, never the
// file's bytes.
class WavChannelReader {
 public:
  // Opens the file and checks its header. Fails with the "Failed to decode
  // audio: {}" kind: the reader's texts (a header fault, fewer samples than
  // declared).
  static Result<WavChannelReader> open(const std::filesystem::path& path);

  // Checks the samples, before any is converted: "WAV file {name}: sample
  // {index} is not finite" (float data, read once through for it), then
  // "WAV sample count is not divisible by its channel count" (a trailing
  // partial frame, which a mix would drop), then "audio sample_rate must be
  // greater than 0". stopped_error()
  // when this thread's stop scope asks to stop before a block.
  Result<void> check_samples() const;

  std::size_t channel_count() const { return reader_.header().channels; }
  std::uint32_t sample_rate() const { return reader_.header().sample_rate; }
  // "WAV file {path}", for the texts that name it.
  std::string source() const { return "WAV file " + reader_.name(); }
  // Samples of every channel.
  std::uint64_t frames() const { return reader_.header().total_samples / channel_count(); }

  // Frames `frames` (within frames()) of channels first_channel,
  // first_channel + 1, ... (within channel_count()), one window each of
  // frames.size() samples, scaled as above: those frames of the file read
  // once, a block at a time. Fails with the reader's text when the file is
  // cut short meanwhile, and with stopped_error() when this thread's stop
  // token asks to stop before a block.
  Result<void> read_frames(SampleRange frames, std::size_t first_channel,
                           std::span<const std::span<float>> windows) const;

 private:
  explicit WavChannelReader(WavReader reader) : reader_(std::move(reader)) {}

  WavReader reader_;
};

// Every channel of the file apart, in file order, read with WavChannelReader
// and failing as its `open` and `check_samples` do.
Result<DecodedChannels> decode_wav_channels(const std::filesystem::path& path);

// A samples input as one channel: fails like decode_audio_input on
// non-finite samples or a rate of 0.
Result<DecodedAudio> decode_samples_input(const AudioSamples& input);

// The checks of decode_samples_input, without the copy.
Result<void> check_samples_input(const AudioSamples& input);

// What the texts of a samples input call it.
inline constexpr std::string_view kSamplesInputSource = "raw audio samples";

// The length and rate decode_audio_input will give a WAV file, told from its
// header without reading its samples: present only when the file holds every
// sample its header declares at a rate above 0, within kMaxRecordingSamples,
// so that decoding fails only on a float sample that is not finite.
// Absent for a samples input, and whenever the header alone cannot tell.
struct DeclaredAudio {
  std::uint64_t samples = 0;  // mono samples, one per complete frame
  std::uint32_t sample_rate = 0;
};
std::optional<DeclaredAudio> declared_audio(const AudioInput& input);

// samples / rate, both in single precision first: a recording's duration.
float duration_s_of(std::uint64_t samples, std::uint32_t sample_rate);

}  // namespace quorvel::audio
