// The seven catalog keys as schema fields, shared by [model] and [pipeline],
// which both end with them.
#pragma once

#include <vector>

#include "quorvel/types/manifest/catalog_metadata.h"
#include "quorvel/types/manifest/toml_schema.h"

namespace quorvel::toml_schema {

// Appends to the caller's list, so the record's own fields stay in front. R is spelled out in the
// calls because a pointer to an inherited member has RawCatalog as its class, so R could not be
// deduced from it.
template <class R>
requires std::is_base_of_v<RawCatalog, R>
void append_catalog_fields(std::vector<FieldSpec<R>>& fields) {
  using C = RawCatalog;
  fields.push_back(optional<R, std::string>("display_name", &C::display_name, text()));
  // A plain list has no separate state for an absent key, unlike the optional members.
  fields.push_back(defaulted<R, std::vector<std::string>>("family", &C::family, list_of(text())));
  fields.push_back(optional<R, bool>("species_direct", &C::species_direct, boolean()));
  fields.push_back(optional<R, std::string>("detector_gate_class", &C::detector_gate_class, text()));
  fields.push_back(optional<R, std::string>("geo_scope", &C::geo_scope, text()));
  fields.push_back(defaulted<R, std::vector<std::string>>("geo_regions", &C::geo_regions, list_of(text())));
  fields.push_back(optional<R, std::string>("geo_locality", &C::geo_locality, text()));
}

}  // namespace quorvel::toml_schema
