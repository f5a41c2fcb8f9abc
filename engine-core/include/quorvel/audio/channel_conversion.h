// A recording's channels at the rate a model expects, taken a step at a time:
// the recording checked and its converted length known first, so that a
// caller can refuse it by its converted duration before converting anything,
// then only the channels it needs read, converted and handed over in channel
// order.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <variant>
#include <vector>

#include "quorvel/audio/decode_audio.h"
#include "quorvel/audio/resampler_cache.h"
#include "quorvel/audio/sinc_resampler.h"
#include "quorvel/types/inputs.h"
#include "quorvel/types/result.h"

namespace quorvel::audio {

class ChannelConversion {
 public:
  // Receives channel `index` at the target rate; called in channel order.
  using Fold = std::function<void(std::size_t index, std::vector<float> channel)>;

  // Opens and checks `input` (every sample of a WAV file is checked, none is
  // kept) and the conversion to `target_sample_rate` with a resampler from
  // `resamplers`. Fails with every error that
  // load_audio_channels_at_sample_rate would, in its order.
  static Result<ChannelConversion> plan(const AudioInput& input, std::uint32_t target_sample_rate,
                                        ResamplerCache<SincResampler>& resamplers);

  std::size_t channel_count() const;
  // Samples of every converted channel.
  std::uint64_t length() const { return length_; }
  // length() / target rate in single precision.
  float duration_s() const;
  std::uint32_t source_sample_rate() const;

  // Channels 0 .. count - 1 at the target rate, handed to `fold` in channel
  // order. A WAV file is read once, block by block, keeping these channels
  // at its own rate. Each is converted on its own; channels whose converted
  // samples together stay within a round are converted side by side on
  // several threads, a longer one alone (the resampler then spreads it over
  // the cores). A channel at the file's rate is let go once converted, a
  // converted one once folded, so that besides the channels read at most a
  // round of converted channels is held. The conversion was checked by
  // `plan`; a WAV file cut short since then fails with the reader's text.
  // Precondition: count <= channel_count(); called once.
  Result<void> convert(std::size_t count, const Fold& fold);

  // Channels 0 .. count - 1 at the target rate, all kept: `convert` with a
  // fold that keeps them, failing as it does. Same preconditions.
  Result<std::vector<std::vector<float>>> take(std::size_t count);

 private:
  // Where the channels come from: a WAV file, or the one channel of a samples input.
  using Source = std::variant<WavChannelReader, DecodedAudio>;

  // The file opened and checked, or the samples input checked and copied.
  static Result<Source> open_source(const AudioInput& input);

  ChannelConversion(Source source, std::uint32_t target_sample_rate, std::uint64_t length,
                    std::shared_ptr<const SincResampler> resampler)
      : source_(std::move(source)),
        target_sample_rate_(target_sample_rate),
        length_(length),
        resampler_(std::move(resampler)) {}

  // Channels 0 .. count - 1 at the recording's own rate.
  Result<std::vector<std::vector<float>>> read(std::size_t count);

  // Converts `channels` (each let go once converted) and folds them in order
  // as channels first, first + 1, ...
  Result<void> convert_round(std::span<std::vector<float>> channels, std::size_t first, const Fold& fold) const;

  Source source_;
  std::uint32_t target_sample_rate_;
  std::uint64_t length_;
  std::shared_ptr<const SincResampler> resampler_;  // absent when nothing is to convert
};

}  // namespace quorvel::audio
