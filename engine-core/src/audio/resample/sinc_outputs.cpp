#include "audio/resample/sinc_outputs.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <vector>

#include "quorvel/core/parallel_tasks.h"
#include "quorvel/cores/usable_cores.h"
#include "quorvel/types/stop_scope.h"

// Output j reads the kSincTaps input samples ending at its position's whole
// part pos(j) = floor(j × Q / P) (Q = input_step, P = output_step), and the
// table at the fraction (j × Q mod P) / P. Outputs j = φ + k × P share the
// fraction of φ and read samples Q apart for consecutive k: the lanes of one
// vector are eight such outputs. To load them as one vector, a tile of
// consecutive k holds its stretch of input as Q streams, stream v holding the
// samples v, v + Q, v + 2Q, … from the tile's first sample on, so that the
// samples the eight outputs read at one tap lie side by side in one stream.
//
// Every lane adds its products in tap order exactly as a single output would,
// so the results do not depend on the lanes, the tiles or the threads.

namespace quorvel::audio {
namespace {

using Lanes = float __attribute__((vector_size(32)));
constexpr std::int64_t kLanes = sizeof(Lanes) / sizeof(float);

// Streams hold every input sample of a tile, but one output reads only
// kSincTaps of each Q: past this input step the streams are not worth making.
constexpr std::int64_t kMaxStreamedStep = 2048;
// A tile's k range: about this many input samples in its streams and at most
// about this many outputs, in whole blocks of the widest lane block.
constexpr std::int64_t kTileInputSpan = 16384;
constexpr std::int64_t kTileOutputs = 65536;
constexpr std::int64_t kTileQuantum = 64;
// Fewer outputs than this per thread do not pay for starting one.
constexpr std::int64_t kOutputsPerThread = 65536;

std::int64_t ceil_div(std::int64_t numerator, std::int64_t denominator) {
  return numerator / denominator + (numerator % denominator > 0);
}

// One thread's buffers, reused from tile to tile.
struct TileScratch {
  std::vector<float> streams;
  std::int64_t stream_length = 0;
  std::vector<float> coefficients;  // per tap, the taps of the corners one phase reads
};

// The four corner sums weighted as cubic interpolation, in double precision.
float weighted(const SincPhase& phase, const float (&sums)[4]) {
  double value = 0.0;
  for (int corner = 0; corner < 4; ++corner) value += phase.weights[corner] * sums[corner];
  return static_cast<float>(value);
}

// Where a lane block reads tap 0: `at` is its first lane's sample in stream
// `stream` of `streams`, each `stream_length` long. The next tap reads the same
// place in the next stream, wrapping to the following sample after the last.
struct StreamCursor {
  const float* at;
  std::int64_t stream;
  std::int64_t streams;
  std::int64_t stream_length;
};

// Where a lane block writes: lane l to first[l × step].
struct LaneTarget {
  float* first;
  std::int64_t step;
};

// kGroups × kLanes outputs at once: the sums of kCorners table positions,
// then the output of each lane, the one sum itself or the weighted four.
template <int kCorners, int kGroups>
[[gnu::always_inline]] inline void lane_block(StreamCursor cursor, const float* coefficients, const SincPhase& phase,
                                              const LaneTarget& target) {
  Lanes sums[kCorners][kGroups] = {};
  for (std::int64_t tap = 0; tap < kSincTaps; ++tap) {
    Lanes samples[kGroups];
#pragma GCC unroll 8
    for (int group = 0; group < kGroups; ++group) {
      std::memcpy(&samples[group], cursor.at + kLanes * group, sizeof(Lanes));
    }
#pragma GCC unroll 4
    for (int corner = 0; corner < kCorners; ++corner) {
      const float coefficient = coefficients[tap * kCorners + corner];
#pragma GCC unroll 8
      for (int group = 0; group < kGroups; ++group) sums[corner][group] += samples[group] * coefficient;
    }
    cursor.at += cursor.stream_length;
    if (++cursor.stream == cursor.streams) {
      cursor.stream = 0;
      cursor.at += 1 - cursor.streams * cursor.stream_length;
    }
  }
  for (int group = 0; group < kGroups; ++group) {
    for (std::int64_t lane = 0; lane < kLanes; ++lane) {
      float* output = target.first + (group * kLanes + lane) * target.step;
      if constexpr (kCorners == 1) {
        *output = sums[0][group][lane];
      } else {
        const float corners[4] = {sums[0][group][lane], sums[1][group][lane], sums[2][group][lane],
                                  sums[3][group][lane]};
        *output = weighted(phase, corners);
      }
    }
  }
}

// `lanes` (a multiple of kLanes) outputs in blocks of kWideGroups × kLanes,
// then of kLanes.
template <int kCorners, int kWideGroups>
[[gnu::always_inline]] inline void lane_run(StreamCursor cursor, std::int64_t lanes, const float* coefficients,
                                            const SincPhase& phase, LaneTarget target) {
  for (const int groups : {kWideGroups, 1}) {
    for (; lanes >= groups * kLanes; lanes -= groups * kLanes) {
      if (groups == kWideGroups) {
        lane_block<kCorners, kWideGroups>(cursor, coefficients, phase, target);
      } else {
        lane_block<kCorners, 1>(cursor, coefficients, phase, target);
      }
      cursor.at += groups * kLanes;
      target.first += groups * kLanes * target.step;
    }
  }
}

// One sum per output when the phase falls on a table position (eight groups
// keep the adders busy), else four (two groups fill the registers).
[[gnu::always_inline]] inline void lane_outputs_body(bool on_position, StreamCursor cursor, std::int64_t lanes,
                                                     const float* coefficients, const SincPhase& phase,
                                                     LaneTarget target) {
  if (on_position) {
    lane_run<1, 8>(cursor, lanes, coefficients, phase, target);
  } else {
    lane_run<4, 2>(cursor, lanes, coefficients, phase, target);
  }
}

using LaneOutputs = void (*)(bool, StreamCursor, std::int64_t, const float*, const SincPhase&, LaneTarget);

// The same body compiled twice: eight lanes in one AVX2 register, or in two
// SSE2 registers. Each lane's arithmetic is the same in both, and so are the bits.
[[gnu::target("avx2")]] void lane_outputs_avx2(bool on_position, StreamCursor cursor, std::int64_t lanes,
                                               const float* coefficients, const SincPhase& phase, LaneTarget target) {
  lane_outputs_body(on_position, cursor, lanes, coefficients, phase, target);
}
void lane_outputs_baseline(bool on_position, StreamCursor cursor, std::int64_t lanes, const float* coefficients,
                           const SincPhase& phase, LaneTarget target) {
  lane_outputs_body(on_position, cursor, lanes, coefficients, phase, target);
}

// Chosen once, by hand: target_clones would choose in an ifunc resolver, which
// the loader runs before ThreadSanitizer's runtime is up, so that a thread
// checking build crashes at start.
LaneOutputs lane_outputs_for_this_cpu() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") ? &lane_outputs_avx2 : &lane_outputs_baseline;
}

void lane_outputs_at(bool on_position, StreamCursor cursor, std::int64_t lanes, const float* coefficients,
                     const SincPhase& phase, LaneTarget target) {
  static const LaneOutputs chosen = lane_outputs_for_this_cpu();
  chosen(on_position, cursor, lanes, coefficients, phase, target);
}

class SincJob {
 public:
  SincJob(const SincTable& table, std::int64_t input_step, std::int64_t output_step, const SincStretch& stretch)
      : taps_(table.taps()),
        input_step_(input_step),
        output_step_(output_step),
        input_(stretch.input),
        input_first_(static_cast<std::int64_t>(stretch.first_input)),
        output_(stretch.output),
        output_first_(static_cast<std::int64_t>(stretch.first_output)),
        output_end_(output_first_ + static_cast<std::int64_t>(stretch.output.size())),
        sums_stay_finite_(sums_stay_finite(table, stretch.input)),
        streamed_(input_step <= kMaxStreamedStep),
        tile_k_(tile_k(input_step, output_step)),
        k_first_(output_first_ / output_step),
        k_count_(ceil_div(output_end_, output_step) - k_first_) {}

  std::int64_t tiles() const { return ceil_div(k_count_, tile_k_); }

  void run_tile(std::int64_t tile, TileScratch& scratch) const;

 private:
  // Whether no tap sum can overflow: every sample finite and small enough.
  // Outputs read only samples of the stretch's input, so judging the stretch
  // alone changes no bit of them.
  static bool sums_stay_finite(const SincTable& table, std::span<const float> input) {
    const double limit = static_cast<double>(FLT_MAX) / (table.gain_bound() * 1.001);
    bool within = true;
    for (const float sample : input) within &= std::abs(static_cast<double>(sample)) <= limit;
    return within;
  }

  static std::int64_t tile_k(std::int64_t input_step, std::int64_t output_step) {
    const std::int64_t wanted = std::min(kTileInputSpan / input_step, kTileOutputs / output_step);
    return std::max(kTileQuantum, wanted / kTileQuantum * kTileQuantum);
  }

  std::int64_t input_end() const { return input_first_ + static_cast<std::int64_t>(input_.size()); }

  // Sample `index` of the channel: 0 outside the stretch's input.
  float sample(std::int64_t index) const {
    return index >= input_first_ && index < input_end() ? input_[static_cast<std::size_t>(index - input_first_)] : 0.0f;
  }

  float& output_at(std::int64_t index) const { return output_[static_cast<std::size_t>(index - output_first_)]; }

  void fill_streams(std::int64_t k_begin, std::int64_t k_end, TileScratch& scratch) const;
  float direct_output(std::int64_t last, const SincPhase& phase) const;
  void phase_outputs(std::int64_t phase_index, std::int64_t last, const SincPhase& phase, std::int64_t k_begin,
                     std::int64_t k_end, TileScratch& scratch) const;
  void lane_outputs(std::int64_t phase_index, std::int64_t last, const SincPhase& phase, std::int64_t k_begin,
                    std::int64_t k_from, std::int64_t k_to, TileScratch& scratch) const;

  const float* taps_;
  std::int64_t input_step_;
  std::int64_t output_step_;
  std::span<const float> input_;
  std::int64_t input_first_;  // the channel index of input_[0]
  std::span<float> output_;
  std::int64_t output_first_;  // the output index of output_[0]
  std::int64_t output_end_;
  bool sums_stay_finite_;
  bool streamed_;
  std::int64_t tile_k_;
  std::int64_t k_first_;
  std::int64_t k_count_;
};

void SincJob::fill_streams(std::int64_t k_begin, std::int64_t k_end, TileScratch& scratch) const {
  const std::int64_t first = k_begin * input_step_ - (kSincTaps - 1);
  scratch.stream_length = (k_end - k_begin) + (input_step_ + kSincTaps - 2) / input_step_;
  scratch.streams.resize(static_cast<std::size_t>(input_step_ * scratch.stream_length));
  float* into = scratch.streams.data();
  for (std::int64_t stream = 0; stream < input_step_; ++stream) {
    for (std::int64_t index = 0; index < scratch.stream_length; ++index) {
      *into++ = sample(first + stream + index * input_step_);
    }
  }
}

// One output computed on its own, its taps cut to the input: the samples
// outside it are zeros, whose products (±0) leave a sum that started at +0
// unchanged, so skipping them changes nothing.
float SincJob::direct_output(std::int64_t last, const SincPhase& phase) const {
  const std::int64_t first = last - (kSincTaps - 1) - input_first_;  // in input_
  const std::int64_t begin = std::max<std::int64_t>(0, -first);
  const std::int64_t end = std::min<std::int64_t>(kSincTaps, static_cast<std::int64_t>(input_.size()) - first);
  const float* column = taps_ + phase.step;  // position step - 1 sits at index step
  if (phase.on_position && sums_stay_finite_) {
    float sum = 0.0f;
    for (std::int64_t tap = begin; tap < end; ++tap) {
      sum += input_[static_cast<std::size_t>(first + tap)] * column[tap * kSincPositions + 1];
    }
    return sum;
  }
  float sums[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  for (std::int64_t tap = begin; tap < end; ++tap) {
    const float value = input_[static_cast<std::size_t>(first + tap)];
    const float* row = column + tap * kSincPositions;
    for (int corner = 0; corner < 4; ++corner) sums[corner] += value * row[corner];
  }
  return weighted(phase, sums);
}

void SincJob::run_tile(std::int64_t tile, TileScratch& scratch) const {
  const std::int64_t k_begin = k_first_ + tile * tile_k_;
  const std::int64_t k_end = std::min(k_begin + tile_k_, k_first_ + k_count_);
  if (streamed_) fill_streams(k_begin, k_end, scratch);
  // The whole part and remainder of φ × Q / P, phase after phase.
  std::int64_t last = 0;
  std::int64_t remainder = 0;
  for (std::int64_t phase_index = 0; phase_index < output_step_; ++phase_index) {
    if (phase_index + k_begin * output_step_ >= output_end_) break;
    phase_outputs(phase_index, last,
                  sinc_phase(static_cast<std::uint64_t>(remainder), static_cast<std::uint64_t>(output_step_)), k_begin,
                  k_end, scratch);
    last += input_step_ / output_step_;
    remainder += input_step_ % output_step_;
    if (remainder >= output_step_) {
      remainder -= output_step_;
      ++last;
    }
  }
}

// The outputs φ + k × P of one tile within the stretch's outputs: in lane
// blocks where every tap reads the stretch's input, one by one at its ends and
// for the lanes left over.
void SincJob::phase_outputs(std::int64_t phase_index, std::int64_t last, const SincPhase& phase, std::int64_t k_begin,
                            std::int64_t k_end, TileScratch& scratch) const {
  const std::int64_t phase_begin = std::max(k_begin, ceil_div(output_first_ - phase_index, output_step_));
  const std::int64_t phase_end = std::min(k_end, ceil_div(output_end_ - phase_index, output_step_));
  std::int64_t lanes_begin = phase_end;
  std::int64_t lanes_end = phase_end;
  if (streamed_) {
    const std::int64_t start = input_first_ + kSincTaps - 1;
    const std::int64_t reaches_start = last >= start ? 0 : ceil_div(start - last, input_step_);
    const std::int64_t past_end = last < input_end() ? (input_end() - 1 - last) / input_step_ + 1 : 0;
    lanes_begin = std::clamp(reaches_start, phase_begin, phase_end);
    lanes_end = lanes_begin + (std::clamp(past_end, lanes_begin, phase_end) - lanes_begin) / kLanes * kLanes;
    if (lanes_end > lanes_begin) lane_outputs(phase_index, last, phase, k_begin, lanes_begin, lanes_end, scratch);
  }
  for (std::int64_t k = phase_begin; k < phase_end; ++k) {
    if (k == lanes_begin) k = lanes_end;
    if (k == phase_end) break;
    output_at(phase_index + k * output_step_) = direct_output(last + k * input_step_, phase);
  }
}

void SincJob::lane_outputs(std::int64_t phase_index, std::int64_t last, const SincPhase& phase, std::int64_t k_begin,
                           std::int64_t k_from, std::int64_t k_to, TileScratch& scratch) const {
  const bool on_position = phase.on_position && sums_stay_finite_;
  const int corners = on_position ? 1 : 4;
  scratch.coefficients.resize(static_cast<std::size_t>(kSincTaps * corners));
  const float* column = taps_ + phase.step + (on_position ? 1 : 0);
  for (std::int64_t tap = 0; tap < kSincTaps; ++tap) {
    for (int corner = 0; corner < corners; ++corner) {
      scratch.coefficients[static_cast<std::size_t>(tap * corners + corner)] = column[tap * kSincPositions + corner];
    }
  }
  const std::int64_t stream = last % input_step_;
  const StreamCursor cursor{
      scratch.streams.data() + stream * scratch.stream_length + last / input_step_ + (k_from - k_begin), stream,
      input_step_, scratch.stream_length};
  lane_outputs_at(on_position, cursor, k_to - k_from, scratch.coefficients.data(), phase,
                  LaneTarget{&output_at(phase_index + k_from * output_step_), output_step_});
}

}  // namespace

void compute_sinc_outputs(const SincTable& table, std::uint64_t input_step, std::uint64_t output_step,
                          std::span<const SincStretch> stretches) {
  std::vector<SincJob> jobs;
  std::vector<std::size_t> tiles_before;  // per job, the tiles of the jobs before it
  std::size_t tiles = 0;
  std::uint64_t outputs = 0;
  for (const SincStretch& stretch : stretches) {
    if (stretch.output.empty()) continue;
    jobs.emplace_back(table, static_cast<std::int64_t>(input_step), static_cast<std::int64_t>(output_step), stretch);
    tiles_before.push_back(tiles);
    tiles += static_cast<std::size_t>(jobs.back().tiles());
    outputs += stretch.output.size();
  }
  const auto wanted = static_cast<std::size_t>(ceil_div(static_cast<std::int64_t>(outputs), kOutputsPerThread));
  const std::size_t threads = wanted > 1 ? std::min<std::size_t>(cores::usable_cores(), wanted) : 1;
  run_tasks<TileScratch>(tiles, threads, [&](std::size_t task, TileScratch& scratch) {
    // A stopped conversion leaves its outputs unwritten; the caller drops them.
    if (stop_requested()) return;
    const std::size_t job = static_cast<std::size_t>(std::upper_bound(tiles_before.begin(), tiles_before.end(), task) -
                                                     tiles_before.begin() - 1);
    jobs[job].run_tile(static_cast<std::int64_t>(task - tiles_before[job]), scratch);
  });
}

}  // namespace quorvel::audio
