// Audio result records: scored windows, time-frequency events, merged ranges.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorvel {

struct AudioClass {
  std::uint32_t class_idx = 0;
  std::optional<std::string> label;  // absent when the model has no name for the index
  float probability = 0;

  friend bool operator==(const AudioClass&, const AudioClass&) = default;
};

struct AudioSegment {
  float start_time_s = 0;
  float end_time_s = 0;
  float confidence = 0;
  std::vector<AudioClass> classes;  // best first

  friend bool operator==(const AudioSegment&, const AudioSegment&) = default;
};

// Shown to Python as AudioResult.
struct AudioDetectResult {
  float duration_s = 0;
  std::uint32_t sample_rate = 0;
  float processing_time_ms = 0;
  std::vector<AudioSegment> segments;

  friend bool operator==(const AudioDetectResult&, const AudioDetectResult&) = default;
};

struct AudioEvent {
  float start_time_s = 0;
  float end_time_s = 0;
  float low_freq_hz = 0;
  float high_freq_hz = 0;
  float peak_time_s = 0;
  float peak_freq_hz = 0;
  float confidence = 0;
  std::vector<AudioClass> classes;

  friend bool operator==(const AudioEvent&, const AudioEvent&) = default;
};

struct AudioEventResult {
  float duration_s = 0;
  float analyzed_duration_s = 0;
  std::uint32_t sample_rate = 0;
  float clip_duration_s = 0;
  float clip_stride_s = 0;
  float processing_time_ms = 0;
  std::vector<AudioEvent> events;

  friend bool operator==(const AudioEventResult&, const AudioEventResult&) = default;
};

// A merged run of consecutive segments, marked on audio visualisations.
struct AudioRange {
  std::optional<std::string> label;
  float start_time_s = 0;
  float end_time_s = 0;
  float confidence = 0;

  friend bool operator==(const AudioRange&, const AudioRange&) = default;
};

}  // namespace quorvel
