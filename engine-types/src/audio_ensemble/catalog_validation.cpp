/*
 * Refuses a family list at its first blank or repeated entry; an empty list passes, and entries
 * that differ only in case or surrounding white space count as distinct.
 */
#include "quorvel/types/audio_ensemble/catalog_validation.h"

#include <set>

#include "quorvel/types/audio_ensemble/field_checks.h"
#include "quorvel/types/white_space.h"

namespace quorvel::audio_ensemble {

Result<void> validate_catalog_metadata(std::span<const std::string> family) {
  std::set<std::string_view> seen;
  for (const std::string& entry : family) {
    if (is_blank(entry) || !seen.insert(entry).second) {
      return invalid("[catalog].family entries must be non-empty and unique");
    }
  }
  return ok();
}

}  // namespace quorvel::audio_ensemble
