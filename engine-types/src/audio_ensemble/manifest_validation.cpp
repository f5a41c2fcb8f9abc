/*
 * Decides whether the values of a parsed ensemble manifest are usable, reporting the first problem
 * found. The header and front-end are checked alone first; the later steps combine their fields,
 * comparing the frame count with rate times duration and bounding the batch products. Members, the
 * optional auxiliary part and the catalog family follow. The steps share no state beyond the
 * manifest, which stays unchanged, but their order decides which error a manifest with several
 * faults reports.
 */
#include "quorvel/types/audio_ensemble/manifest_validation.h"

#include <cmath>
#include <set>
#include <string>

#include "quorvel/types/audio_ensemble/auxiliary_validation.h"
#include "quorvel/types/audio_ensemble/catalog_validation.h"
#include "quorvel/types/audio_ensemble/field_checks.h"
#include "quorvel/types/audio_ensemble/frontend_validation.h"
#include "quorvel/types/audio_ensemble/member_validation.h"
#include "quorvel/types/float_text.h"
#include "quorvel/types/saturating.h"
#include "quorvel/types/white_space.h"

namespace quorvel::audio_ensemble {
namespace {

constexpr std::string_view kEnsembleKind = "audio_frame_ensemble";

Result<void> validate_header(const AudioEnsembleManifest& manifest) {
  // Blank counts as empty, so an id of spaces alone is refused as well.
  if (is_blank(manifest.id)) return invalid("[ensemble].id must not be empty");
  if (manifest.kind != kEnsembleKind) {
    return invalid("[ensemble].kind must be 'audio_frame_ensemble', got '" + manifest.kind + "'");
  }
  if (auto checked = validate_finite_positive(manifest.frame_rate_hz, "[ensemble].frame_rate_hz"); !checked) {
    return checked;
  }
  if (manifest.frames_per_window == 0) return invalid("[ensemble].frames_per_window must be greater than 0");
  if (manifest.class_count == 0) return invalid("[ensemble].class_count must be greater than 0");
  const float threshold = manifest.confidence_threshold;
  // Both ends of the range are accepted. NaN is refused, as are both infinities.
  if (!(std::isfinite(threshold) && threshold >= 0.0f && threshold <= 1.0f)) {
    return invalid("[ensemble].confidence_threshold must be finite and in [0,1]");
  }
  // One unsigned comparison: a max_classes of 0 wraps and fails with the rest.
  if (!(manifest.max_classes - 1 < manifest.class_count)) {
    // With a class_count of 10, values 1 to 10 pass, because 10 - 1 = 9 is below 10; 11 gives 10
    // and is refused.
    return invalid("[ensemble].max_classes must be in 1..=" + std::to_string(manifest.class_count) + ", got " +
                   std::to_string(manifest.max_classes));
  }
  if (manifest.inference_batch_size == 0) return invalid("[ensemble].inference_batch_size must be greater than 0");
  if (auto checked = validate_relative_file(manifest.labels_file, "[ensemble].labels_file"); !checked) return checked;
  return validate_sha256(manifest.labels_sha256, "[ensemble].labels_sha256");
}

// A batch of windows, as the members take them, and their frame outputs
// within the bound of one spectrogram; the frame grid within its bound per
// second of recording.
Result<void> validate_batch_size(const AudioEnsembleManifest& manifest) {
  // Values in one batch of input windows: 200 windows of 128 rows and 1000 columns make
  // 25,600,000. Saturation keeps an overflowing product at the maximum, where wrapping could bring
  // it under the bound.
  const std::uint64_t values =
      saturating_multiply(saturating_multiply(manifest.inference_batch_size, manifest.frontend.filter_rows),
                          manifest.frontend.window_columns);
  // The output side of the same batch, one value per window, frame and class.
  const std::uint64_t frame_values = saturating_multiply(
      saturating_multiply(manifest.inference_batch_size, manifest.frames_per_window), manifest.class_count);
  // The last entry rounds up, so a fractional rate is not understated: 31.25 frames per second for
  // 10 classes is 312.5 and counts as 313.
  return validate_bounds({
      {"[ensemble].frames_per_window", manifest.frames_per_window, size_bounds::kTimeFrames},
      {"[ensemble].inference_batch_size × frontend.filter_rows × frontend.window_columns", values,
       size_bounds::kSpectrogramValues},
      {"[ensemble].inference_batch_size × [ensemble].frames_per_window × [ensemble].class_count", frame_values,
       size_bounds::kSpectrogramValues},
      {"[ensemble].frame_rate_hz × [ensemble].class_count",
       frame_values_per_second(manifest.frame_rate_hz, manifest.class_count), size_bounds::kFrameValuesPerSecond},
  });
}

// Ties the header to the front-end. At a rate of 100 and a window of 10 seconds, 1000 frames agree
// while 1001 are off by a whole frame, far beyond the small rounding tolerance of frames_agree.
// Both factors have passed their finite and positive checks by this point.
Result<void> validate_frame_count(const AudioEnsembleManifest& manifest) {
  const float window_duration_s = manifest.frontend.window_duration_s;
  if (!frames_agree(manifest.frames_per_window, manifest.frame_rate_hz, window_duration_s)) {
    return invalid("frames_per_window " + std::to_string(manifest.frames_per_window) + " must equal frame_rate_hz " +
                   display_float(manifest.frame_rate_hz) + " × window_duration_s " + display_float(window_duration_s));
  }
  return ok();
}

// Each member's own checks come before its comparison with earlier members;
// a member repeating both an earlier id and an earlier file reports the id.
Result<void> validate_members(const std::vector<AudioEnsembleMember>& members) {
  if (members.empty()) return invalid("audio frame ensemble must contain at least one member");
  // The sets hold views into the members' own strings, which is sound because the vector is const
  // here and outlives both sets.
  std::set<std::string_view> seen_ids;
  std::set<std::string_view> seen_files;
  for (const AudioEnsembleMember& member : members) {
    if (auto checked = validate_member(member); !checked) return checked;
    // insert reports false in second when an equal id is already present. The comparison is exact,
    // so ids differing only in case are distinct.
    if (!seen_ids.insert(member.id).second) return invalid("duplicate ensemble member id '" + member.id + "'");
    if (!seen_files.insert(member.file).second) {
      return invalid("duplicate ensemble member file '" + member.file + "'");
    }
  }
  return ok();
}

}  // namespace

Result<void> validate_audio_ensemble_manifest(const AudioEnsembleManifest& manifest) {
  if (auto checked = validate_header(manifest); !checked) return checked;
  if (auto checked = validate_frontend(manifest.frontend, "frontend"); !checked) return checked;
  if (auto checked = validate_frame_count(manifest); !checked) return checked;
  if (auto checked = validate_batch_size(manifest); !checked) return checked;
  if (auto checked = validate_members(manifest.members); !checked) return checked;
  // A manifest without an auxiliary part skips this step. The rate and batch size passed along
  // have already been validated above.
  if (manifest.auxiliary) {
    if (auto checked = validate_auxiliary(*manifest.auxiliary, manifest.frame_rate_hz, manifest.inference_batch_size);
        !checked) {
      return checked;
    }
  }
  return validate_catalog_metadata(manifest.catalog.family);
}

}  // namespace quorvel::audio_ensemble
