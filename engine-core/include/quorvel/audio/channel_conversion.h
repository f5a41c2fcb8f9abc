// A recording's channels at the rate a model expects, converted a block of
// time at a time: the recording checked and its converted length known
// first, so that a caller can refuse it by its converted duration before
// converting anything; then, block after block, the samples of the channels
// it asks for read once, converted and handed over in channel order. A
// conversion holds about a block (8 MiB) besides what its caller keeps,
// whatever the recording's length and channel count.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <variant>
#include <vector>

#include "quorvel/audio/decode_audio.h"
#include "quorvel/audio/resampler_cache.h"
#include "quorvel/audio/sample_range.h"
#include "quorvel/audio/sinc_resampler.h"
#include "quorvel/types/inputs.h"
#include "quorvel/types/result.h"

namespace quorvel::audio {

class ChannelConversion {
 public:
  // Channels first .. first + count - 1.
  struct Channels {
    std::size_t first = 0;
    std::size_t count = 0;
  };

  // Receives the converted samples [first, first + block.size()) of channel
  // `channel`; `block` lives until the call returns.
  using BlockFold = std::function<void(std::size_t channel, std::uint64_t first, std::span<const float> block)>;

  // Opens and checks `input` (every sample of a WAV file is checked, none is
  // kept) and the conversion to `target_sample_rate` with a resampler from
  // `resamplers`. Fails with "Invalid manifest: {}" for a target rate of 0,
  // then with the decoding errors of WavChannelReader::open (or of a samples
  // input), with check_recording_size's text for a channel kept past
  // kMaxRecordingSamples (from the header, before the samples are read),
  // with those of WavChannelReader::check_samples, then with SincResampler's
  // errors for the rate pair and length.
  static Result<ChannelConversion> plan(const AudioInput& input, std::uint32_t target_sample_rate,
                                        ResamplerCache<SincResampler>& resamplers);

  std::size_t channel_count() const;
  // Samples of every converted channel.
  std::uint64_t length() const { return length_; }
  // length() / target rate in single precision.
  float duration_s() const;
  std::uint32_t source_sample_rate() const;

  // The converted samples `samples` (within length()) of `channels` (within
  // channel_count()), block after block: the block's frames read once for all
  // these channels (once per group of them when the block of every channel
  // would not fit: long files of hundreds of channels), its channels
  // converted side by side on several threads and handed to `fold` in channel
  // order before the next block is read. Each converted sample is bit for bit
  // the one of the whole channel converted at once. The conversion was checked
  // by `plan`; fails with the reader's text when a WAV file is cut short since
  // then, and with stopped_error() when this thread's stop scope asks to stop
  // between blocks. May be called any number of times.
  Result<void> convert(Channels channels, SampleRange samples, const BlockFold& fold);

  // `convert` with each channel's samples kept in a vector of its own, in
  // channel order; fails as it does.
  Result<std::vector<std::vector<float>>> take(Channels channels, SampleRange samples);

 private:
  // Where the channels come from: a WAV file, or the one channel of a samples input.
  using Source = std::variant<WavChannelReader, DecodedAudio>;

  // Converted samples per channel in one block, the source samples a block
  // reads per channel at most, the channels read at once, and of those the
  // channels converted at once.
  struct BlockShape {
    std::uint64_t samples = 0;
    std::uint64_t frames = 0;
    std::size_t read_channels = 0;
    std::size_t converted_channels = 0;
  };

  // The file opened and checked, or the samples input checked and copied.
  static Result<Source> open_source(const AudioInput& input);

  ChannelConversion(Source source, std::uint32_t target_sample_rate, std::uint64_t length,
                    std::shared_ptr<const SincResampler> resampler)
      : source_(std::move(source)),
        target_sample_rate_(target_sample_rate),
        length_(length),
        resampler_(std::move(resampler)) {}

  // Samples of each channel at the recording's own rate.
  std::uint64_t source_length() const;

  BlockShape block_shape(std::size_t channels, std::uint64_t samples) const;

  // The source samples `frames` of `channels`, one window each: read from a
  // file into `buffer` (which holds them), or borrowed from the samples input.
  Result<void> read(Channels channels, SampleRange frames, std::span<float> buffer,
                    std::vector<std::span<const float>>& windows) const;

  Source source_;
  std::uint32_t target_sample_rate_;
  std::uint64_t length_;
  std::shared_ptr<const SincResampler> resampler_;  // absent when nothing is to convert
};

}  // namespace quorvel::audio
