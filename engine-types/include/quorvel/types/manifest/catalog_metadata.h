// CatalogMetadata: the catalog facts of a model, pipeline or ensemble
// (display name, families, species/detector-gate pairing, geography).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quorvel/types/manifest/enum_spellings.h"
#include "quorvel/types/manifest/refusal.h"
#include "quorvel/types/manifest/toml_schema_fwd.h"

namespace quorvel {

enum class GeoScope : std::uint8_t { Global, Regional, Foundational };

template <>
struct EnumSpellings<GeoScope> {
  static constexpr std::array<EnumEntry<GeoScope>, 3> entries{{
      {GeoScope::Global, "global", "Global"},
      {GeoScope::Regional, "regional", "Regional"},
      {GeoScope::Foundational, "foundational", "Foundational"},
  }};
};

struct CatalogMetadata {
  std::optional<std::string> display_name;
  std::vector<std::string> family;
  std::optional<bool> species_direct;
  std::optional<std::string> detector_gate_class;
  std::optional<GeoScope> geo_scope;
  std::vector<std::string> geo_regions;
  std::optional<std::string> geo_locality;

  friend bool operator==(const CatalogMetadata&, const CatalogMetadata&) = default;
};

// The seven catalog keys of [model] or [pipeline] as read, before validation.
struct RawCatalog {
  std::optional<std::string> display_name;
  std::vector<std::string> family;
  std::optional<bool> species_direct;
  std::optional<std::string> detector_gate_class;
  std::optional<std::string> geo_scope;
  std::vector<std::string> geo_regions;
  std::optional<std::string> geo_locality;

  friend bool operator==(const RawCatalog&, const RawCatalog&) = default;
};

// Absent stays absent; a blank text (empty or only White_Space) is refused
// with "{key} must not be empty or whitespace"; others are returned unchanged.
Checked<std::optional<std::string>> validate_opt_nonblank(std::optional<std::string> text, std::string_view key);

// Checks the catalog keys in their fixed order and builds the record, or
// returns the message of the first failed check (no table prefix).
Checked<CatalogMetadata> build_catalog_metadata(RawCatalog raw);

namespace toml_schema {
// The record read directly from a table (geo_scope as an enumeration); no
// catalog rule runs on it.
const RecordSchema<CatalogMetadata>& catalog_metadata_schema();
}  // namespace toml_schema

}  // namespace quorvel
