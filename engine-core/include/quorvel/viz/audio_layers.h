// The named layer images of one audio detection result, drawn over its
// grey mel spectrogram.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "quorvel/core/image/image.h"
#include "quorvel/types/audio_results.h"
#include "quorvel/types/result.h"

namespace quorvel::viz {

struct AudioLayerOpts {
  float window_s = 0;         // analysis window of the detection
  float stride_s = 0;         // hop between windows, also the slot width
  bool smooth = false;        // smooth the "03_heatmap" layer
  bool show_windows = false;  // add the "02_segments_windows" layer
};

struct AudioLayer {
  std::string name;
  RgbaImage image;

  friend bool operator==(const AudioLayer&, const AudioLayer&) = default;
};

// "01_spec" (the spectrogram), "02_segments" (slot heat), "02_segments_windows"
// (with `show_windows`: the segments' windows in lanes under "02_segments"),
// "03_heatmap" (smoothed slot heat with `smooth`, else "02_segments" again)
// and "04_full" (when `ranges` is given, even empty: the ranges over
// "03_heatmap"), in that order. Fails only with stopped_error(): the stop
// scope is asked between blocks of every layer's copying and drawing.
Result<std::vector<AudioLayer>> render_audio_layers(const RgbaImage& spectrogram,
                                                    std::span<const AudioSegment> segments,
                                                    std::optional<std::span<const AudioRange>> ranges, float duration_s,
                                                    const AudioLayerOpts& options);

// The lanes of "02_segments_windows": ceil(window / stride) capped at 128, or
// 1 unless both are positive finite numbers and that ratio is above 1.
std::uint32_t window_lane_count(float window_s, float stride_s);

}  // namespace quorvel::viz
