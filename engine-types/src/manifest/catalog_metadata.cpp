/*
 * Turns the raw catalog fields into a CatalogMetadata and describes the finished record as a
 * schema. Building checks single fields first and then the rules that tie fields together, so the
 * later rules can rely on parsed values. The first refusal ends the build, which means the order
 * of the checks decides what is reported when several fields are wrong.
 */
#include "quorvel/types/manifest/catalog_metadata.h"

#include "quorvel/types/manifest/toml_schema.h"
#include "spelled_enumeration.h"

#include <algorithm>

#include "quorvel/lifetime/immortal.h"
#include "quorvel/types/white_space.h"

namespace quorvel {
namespace {

// Compares each value with those after it, which is quadratic but needs no extra storage. The
// match is exact, so "Bird" and "bird" count as different.
bool has_repeat(const std::vector<std::string>& values) {
  for (std::size_t index = 0; index < values.size(); ++index) {
    if (std::find(values.begin() + static_cast<std::ptrdiff_t>(index) + 1, values.end(), values[index]) !=
        values.end()) {
      return true;
    }
  }
  return false;
}

// A lowercase snake_case ASCII slug: [a-z][a-z0-9_]*.
bool is_slug(std::string_view text) {
  // The empty test must come first, because front() on an empty view is undefined.
  if (text.empty() || text.front() < 'a' || text.front() > 'z') return false;
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; });
}

// An empty list passes, so a catalog may leave the family out.
std::optional<Refusal> check_family(const std::vector<std::string>& family) {
  if (std::any_of(family.begin(), family.end(), [](const std::string& entry) { return is_blank(entry); })) {
    return Refusal{"family values must not be empty or whitespace"};
  }
  if (has_repeat(family)) return Refusal{"family values must be unique"};
  return std::nullopt;
}

Checked<std::optional<GeoScope>> parse_geo_scope(const std::optional<std::string>& scope) {
  // No scope is a valid answer, distinct from an unknown spelling, which is refused.
  if (!scope) return std::optional<GeoScope>{};
  if (const std::optional<GeoScope> known = from_spelling<GeoScope>(*scope)) return known;
  return Refusal{"Unknown geo_scope: '" + *scope + "' (expected 'global', 'regional', or 'foundational')"};
}

std::optional<Refusal> check_regions(const std::vector<std::string>& regions) {
  for (const std::string& region : regions) {
    // A blank value would fail the slug test too; testing it first gives it the more exact
    // message.
    if (is_blank(region)) return Refusal{"geo_regions values must not be empty or whitespace"};
    if (!is_slug(region))
      return Refusal{"geo_regions value '" + region + "' must be a lowercase snake_case ASCII slug"};
  }
  if (has_repeat(regions)) return Refusal{"geo_regions values must be unique"};
  return std::nullopt;
}

// Without a scope neither regions nor a locality may be set. A regional scope needs at least one
// region and may have a locality. The other scopes take neither.
std::optional<Refusal> check_geography(std::optional<GeoScope> scope, const std::vector<std::string>& regions,
                                       const std::optional<std::string>& locality) {
  if (!scope) {
    if (!regions.empty()) return Refusal{"geo_regions requires a geo_scope"};
    if (locality) return Refusal{"geo_locality requires a geo_scope"};
    return std::nullopt;
  }
  if (*scope == GeoScope::Regional) {
    if (regions.empty()) return Refusal{"geo_scope = 'regional' requires at least one geo_regions value"};
    return std::nullopt;
  }
  if (!regions.empty()) return Refusal{"geo_scope = 'global' or 'foundational' requires an empty geo_regions list"};
  if (locality) return Refusal{"geo_locality is only valid for geo_scope = 'regional'"};
  return std::nullopt;
}

// species_direct has three states, and an unset optional equals neither true nor false. A gate
// class must be present exactly when the value is false; unset without a gate class passes.
std::optional<Refusal> check_species_gate(std::optional<bool> species_direct,
                                          const std::optional<std::string>& gate_class) {
  if (!species_direct && gate_class) return Refusal{"detector_gate_class requires species_direct = false"};
  if (species_direct == true && gate_class) return Refusal{"species_direct = true forbids detector_gate_class"};
  if (species_direct == false && !gate_class) return Refusal{"species_direct = false requires detector_gate_class"};
  return std::nullopt;
}

}  // namespace

// Absent text passes and present text is returned as it came, without trimming. The key serves
// just to word the refusal.
Checked<std::optional<std::string>> validate_opt_nonblank(std::optional<std::string> text, std::string_view key) {
  if (text && is_blank(*text)) return Refusal{std::string(key) + " must not be empty or whitespace"};
  return text;
}

Checked<CatalogMetadata> build_catalog_metadata(RawCatalog raw) {
  CatalogMetadata catalog;
  // With a blank display_name and an unknown geo_scope, the refusal names display_name, because it
  // is checked first.
  auto display_name = validate_opt_nonblank(std::move(raw.display_name), "display_name");
  if (auto* refusal = std::get_if<Refusal>(&display_name)) return std::move(*refusal);
  if (auto refusal = check_family(raw.family)) return std::move(*refusal);
  auto gate_class = validate_opt_nonblank(std::move(raw.detector_gate_class), "detector_gate_class");
  if (auto* refusal = std::get_if<Refusal>(&gate_class)) return std::move(*refusal);
  auto scope = parse_geo_scope(raw.geo_scope);
  if (auto* refusal = std::get_if<Refusal>(&scope)) return std::move(*refusal);
  if (auto refusal = check_regions(raw.geo_regions)) return std::move(*refusal);
  auto locality = validate_opt_nonblank(std::move(raw.geo_locality), "geo_locality");
  if (auto* refusal = std::get_if<Refusal>(&locality)) return std::move(*refusal);
  // A refusal in any of these results has already returned, so std::get<0> finds a value and
  // cannot throw.
  catalog.display_name = std::get<0>(std::move(display_name));
  catalog.detector_gate_class = std::get<0>(std::move(gate_class));
  catalog.geo_scope = std::get<0>(scope);
  catalog.geo_locality = std::get<0>(std::move(locality));
  // raw.geo_regions is still whole at this point; it must not be moved into the catalog before
  // this check has read it.
  if (auto refusal = check_geography(catalog.geo_scope, raw.geo_regions, catalog.geo_locality)) {
    return std::move(*refusal);
  }
  if (auto refusal = check_species_gate(raw.species_direct, catalog.detector_gate_class)) return std::move(*refusal);
  catalog.family = std::move(raw.family);
  catalog.species_direct = raw.species_direct;
  catalog.geo_regions = std::move(raw.geo_regions);
  return catalog;
}

namespace toml_schema {

// Describes the finished record, so geo_scope is an enumeration here, whereas the raw fields carry
// it as text.
const RecordSchema<CatalogMetadata>& catalog_metadata_schema() {
  using C = CatalogMetadata;
  // Built on the first call; other threads arriving meanwhile wait for it, and later calls return
  // the same object.
  static const Immortal<RecordSchema<C>> schema{
      RecordSchema<C>{"CatalogMetadata",
                      {
                          optional("display_name", &C::display_name, text()),
                          defaulted("family", &C::family, list_of(text())),
                          optional("species_direct", &C::species_direct, boolean()),
                          optional("detector_gate_class", &C::detector_gate_class, text()),
                          optional("geo_scope", &C::geo_scope, spelled_enumeration<GeoScope>("GeoScope")),
                          defaulted("geo_regions", &C::geo_regions, list_of(text())),
                          optional("geo_locality", &C::geo_locality, text()),
                      }}};
  return *schema;
}

}  // namespace toml_schema
}  // namespace quorvel
