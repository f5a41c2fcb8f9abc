/*
 * Converts one channel that may arrive in pieces, and gives the same samples however it was cut.
 * The total is fixed at creation, where between picks the path from the two rates. After that add
 * is called until the planned number of samples has gone in, and finish is called once, on an
 * rvalue, to flush what is still held back. Between calls the object keeps the open block, the
 * previous sample or the partly filled chunk, depending on the path.
 */
#include "quorvel/audio/mono_conversion.h"

#include <algorithm>
#include <cassert>

#include "quorvel/audio/integer_ratio_resample.h"
#include "quorvel/types/allocation.h"
#include "quorvel/types/checked_blocks.h"
#include "quorvel/types/stop_scope.h"

namespace quorvel::audio {

Result<MonoConversion> MonoConversion::between(std::uint64_t samples, std::uint32_t source, std::uint32_t target) {
  assert(source > 0 && target > 0 && "rates above 0");
  if (source == target) return MonoConversion(Path::Unchanged, 1, samples);
  // From 48000 to 16000 Hz this takes means of 3 samples, and the reverse takes 3 linear steps per
  // sample. 44100 to 16000 Hz divides neither way and goes to the transform.
  if (target < source && source % target == 0) return block_means(samples, source / target);
  if (target > source && target % source == 0) return linear_steps(samples, target / source);
  return fft(samples, source, target);
}

MonoConversion MonoConversion::block_means(std::uint64_t samples, std::uint64_t factor) {
  assert(factor >= 1 && "block mean factor");
  return MonoConversion(Path::BlockMeans, factor, block_mean_length(samples, factor));
}

MonoConversion MonoConversion::linear_steps(std::uint64_t samples, std::uint64_t factor) {
  assert(factor >= 1 && "linear interpolation factor");
  return MonoConversion(Path::LinearSteps, factor, linear_interpolated_length(samples, factor));
}

Result<MonoConversion> MonoConversion::fft(std::uint64_t samples, std::uint32_t source, std::uint32_t target) {
  QUORVEL_TRY(const FftChunkPlan plan, plan_fft_chunks(samples, source, target));
  MonoConversion conversion(Path::Fft, 1, plan.length);
  conversion.plan_ = plan;
  // Only the rates are kept here; add_fft builds the resampler from them when it first needs it.
  conversion.fft_rates_ = {source, target};
  return conversion;
}

// Asks for a stop once enough units have built up since the last time. The units of the present
// call are added after the test, so they count towards the next question.
Result<void> MonoConversion::ask_before(std::uint64_t units) {
  if (units_since_ask_ >= kItemsPerStopCheck) {
    units_since_ask_ = 0;
    if (stop_requested()) return stopped_error();
  }
  units_since_ask_ += units;
  return ok();
}

Result<void> MonoConversion::add(std::span<const float> samples) {
  if (!started_) {
    // Reserved, not filled: the converted samples are added a checked block
    // at a time.
    started_ = true;
    output_ = reserved_vector<float>(static_cast<std::size_t>(length_));
  }
  switch (path_) {
    case Path::Unchanged:
      return for_each_checked_span(
          samples, [&](std::span<const float> piece) { output_.insert(output_.end(), piece.begin(), piece.end()); });
    case Path::BlockMeans:
      return for_each_checked_span(samples, [&](std::span<const float> piece) { add_block_means(piece); });
    case Path::LinearSteps:
      for (const float sample : samples) {
        // Each input sample yields up to factor_ outputs, so the work is counted in outputs and
        // not in samples.
        if (auto asked = ask_before(factor_); !asked) return asked;
        add_linear_steps(sample);
      }
      return ok();
    case Path::Fft: break;
  }
  return add_fft(samples);
}

// The sum and the count outlive the call, so a block may straddle two pieces. At factor 3 the
// samples 1, 2, 3, 4 give the mean 2 and leave 4 for finish.
void MonoConversion::add_block_means(std::span<const float> samples) {
  for (const float sample : samples) {
    block_sum_ += sample;
    if (++block_samples_ < factor_) continue;
    output_.push_back(block_sum_ / static_cast<float>(factor_));
    block_sum_ = 0.0f;
    block_samples_ = 0;
  }
}

// Writes the steps from the previous sample up to, but without, this one, so output runs one
// sample behind and the first sample writes nothing. From 0 to 1 at factor 4 the steps are 0,
// 0.25, 0.5 and 0.75; the 1 opens the next run.
void MonoConversion::add_linear_steps(float sample) {
  if (previous_) {
    const float from = *previous_;
    const float steps = static_cast<float>(factor_);
    for (std::uint64_t step = 0; step < factor_; ++step) {
      const float t = static_cast<float>(step) / steps;
      output_.push_back(t * sample + (1.0f - t) * from);
    }
  }
  previous_ = sample;
}

Result<void> MonoConversion::add_fft(std::span<const float> samples) {
  // The transforms and the filter are sized by the rates alone: nothing to
  // keep, nothing to plan (a few samples at an odd rate would otherwise cost
  // transforms of millions of points).
  if (length_ == 0) return ok();
  if (!resampler_) {
    QUORVEL_TRY(FftResampler resampler,
                FftResampler::create(fft_rates_.first, fft_rates_.second, kRecordingChunkRequest));
    resampler_.emplace(std::move(resampler));
    pending_ = reserved_vector<float>(resampler_->input_frames());
  }
  const std::size_t chunk_in = resampler_->input_frames();
  const std::size_t chunk_out = resampler_->output_frames();
  while (!samples.empty()) {
    const std::size_t taken = std::min(chunk_in - pending_.size(), samples.size());
    pending_.insert(pending_.end(), samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(taken));
    samples = samples.subspan(taken);
    // The samples have run out short of a full chunk: they wait in pending_ for the next add, or
    // for finish.
    if (pending_.size() < chunk_in) continue;
    assert(chunks_done_ < plan_->full_chunks && "no more samples than planned");
    if (stop_requested()) return stopped_error();
    output_.resize(output_.size() + chunk_out);
    // process needs exactly one chunk each way: pending_ is full here, and the span covers just
    // the frames added by the resize.
    resampler_->process(pending_, std::span(output_).last(chunk_out));
    ++chunks_done_;
    pending_.clear();
  }
  return ok();
}

std::vector<float> MonoConversion::finish() && {
  switch (path_) {
    case Path::Unchanged: break;
    case Path::BlockMeans:
      // The last block is divided by the samples it really holds, so a short block is not pulled
      // towards 0.
      if (block_samples_ > 0) output_.push_back(block_sum_ / static_cast<float>(block_samples_));
      break;
    case Path::LinearSteps:
      // The last sample has no successor to interpolate to, so it is repeated, which brings n
      // samples to n × factor outputs.
      if (previous_) output_.insert(output_.end(), static_cast<std::size_t>(factor_), *previous_);
      break;
    case Path::Fft:
      // The remainder is padded with zeros to a full chunk and only the planned tail of the result
      // is kept. No resampler exists when the planned length is 0.
      if (resampler_ && plan_->tail > 0) {
        pending_.resize(resampler_->input_frames(), 0.0f);
        std::vector<float> last(resampler_->output_frames());
        resampler_->process(pending_, last);
        output_.insert(output_.end(), last.begin(), last.begin() + static_cast<std::ptrdiff_t>(plan_->tail));
      }
      break;
  }
  assert(output_.size() == length_ && "every planned sample was added");
  return std::move(output_);
}

}  // namespace quorvel::audio
