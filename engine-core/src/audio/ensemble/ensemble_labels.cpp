/*
 * Reads a label file whose hash must match, and splits it into one label per line. The hash is
 * checked on the raw bytes before they are decoded as UTF-8 and parsed. A label's position in the
 * list serves as its class index, so the count must equal the manifest's class count exactly.
 */
#include "quorvel/audio/ensemble/ensemble_labels.h"

#include <utility>

#include "quorvel/audio/ensemble/verified_asset.h"
#include "quorvel/types/readable_file.h"
#include "quorvel/types/white_space.h"

namespace quorvel::audio {

// Empty lines are skipped and take no index: "dog\r\n\ncat" gives dog at 0 and cat at 1, with no
// final line feed needed.
std::vector<std::string> parse_ensemble_labels(std::string_view text) {
  std::vector<std::string> labels;
  while (!text.empty()) {
    const std::size_t line_feed = text.find('\n');
    std::string_view line = text.substr(0, line_feed);
    if (line_feed == std::string_view::npos) {
      text = {};
    } else {
      text.remove_prefix(line_feed + 1);
      if (line.ends_with('\r')) line.remove_suffix(1);
    }
    // The test comes before the trim, so a line of spaces still counts as a label.
    if (!line.empty()) labels.emplace_back(trim_white_space(line));
  }
  return labels;
}

Result<std::vector<std::string>> load_labels_with_hash(const std::filesystem::path& base,
                                                       const std::string& labels_file, const std::string& labels_sha256,
                                                       std::uint64_t class_count) {
  QUORVEL_TRY(std::string bytes,
              read_verified_asset(base / labels_file, labels_sha256, "audio ensemble labels '" + labels_file + "'"));
  QUORVEL_TRY(const std::string text,
              utf8_text(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size())));
  std::vector<std::string> labels = parse_ensemble_labels(text);
  if (labels.size() != class_count) {
    return QuorvelEngineError::invalid_audio_ensemble_manifest("label file '" + labels_file + "' has " +
                                                               std::to_string(labels.size()) + " labels, expected " +
                                                               std::to_string(class_count));
  }
  return labels;
}

}  // namespace quorvel::audio
