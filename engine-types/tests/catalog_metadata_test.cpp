/*
 * Feeds raw catalog and provenance records to their builders and compares the outcome with either
 * a built record or the text of the first rule broken. The catalog rules run from one parameter
 * table through a single test body, while separate tests cover the stored values and the
 * provenance rules. The second half reads the same two record types straight from TOML through a
 * small wrapper record, and shows that this route checks enumeration spellings but lets through
 * values the builders refuse. A record that only went through typed reading may therefore still
 * break those rules.
 */
#include "quorvel/types/manifest/catalog_metadata.h"

#include <gtest/gtest.h>

#include "case_name.h"
#include "quorvel/types/manifest/provenance.h"
#include "quorvel/types/manifest/toml_schema.h"

namespace quorvel {
namespace {

using Strings = std::vector<std::string>;

struct CatalogCase {
  const char* name;
  RawCatalog raw;
  const char* refusal;  // nullptr: accepted

  // GoogleTest finds this through the argument type and prints the case name; without it, a
  // failing case would be shown as the raw bytes of the struct.
  friend void PrintTo(const CatalogCase& test_case, std::ostream* out) { *out << test_case.name; }
};

class BuildsCatalog : public ::testing::TestWithParam<CatalogCase> {};

// The table fixes the order of the rules as well as their texts. The family list "owl", "owl", " "
// expects the blank text although the repeat comes earlier, so blanks are looked for over the
// entire list before repeats. Regions go one at a time: "alps", "Bavaria", " " stops at 'Bavaria',
// and that is also reported ahead of the missing scope.
TEST_P(BuildsCatalog, RefusesWithFirstFailedCheck) {
  const Checked<CatalogMetadata> built = build_catalog_metadata(GetParam().raw);
  if (GetParam().refusal == nullptr) {
    // An accepted case checks only that a record was built; KeepsTextsAsWritten compares the
    // contents.
    EXPECT_TRUE(std::holds_alternative<CatalogMetadata>(built));
    return;
  }
  // std::get throws on the wrong alternative, so a case that is accepted by mistake must stop
  // here.
  ASSERT_TRUE(std::holds_alternative<Refusal>(built));
  EXPECT_EQ(std::get<Refusal>(built).message, GetParam().refusal);
}

// Arguments follow the field order of RawCatalog, so a table row is read by position. An empty
// string is a value that is present and blank, and is refused; none means the field was not given.
RawCatalog with(std::optional<std::string> display_name, Strings family, std::optional<bool> species_direct,
                std::optional<std::string> gate, std::optional<std::string> scope, Strings regions,
                std::optional<std::string> locality) {
  return RawCatalog{std::move(display_name), std::move(family),  species_direct,     std::move(gate),
                    std::move(scope),        std::move(regions), std::move(locality)};
}

const std::nullopt_t none = std::nullopt;

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    CatalogRules, BuildsCatalog,
    ::testing::Values(
        CatalogCase{"Nothing", {}, nullptr},
        CatalogCase{"BlankDisplayName", with("\xC2\xA0\xE3\x80\x80", {}, none, none, none, {}, none),
                    "display_name must not be empty or whitespace"},
        CatalogCase{"DisplayNameBeforeScope", with("", {}, none, none, "planet", {}, none),
                    "display_name must not be empty or whitespace"},
        CatalogCase{"BlankFamilyBeforeRepeat", with(none, {"owl", "owl", " "}, none, none, none, {}, none),
                    "family values must not be empty or whitespace"},
        CatalogCase{"RepeatedFamily", with(none, {"owl", "Owl", "owl"}, none, none, none, {}, none),
                    "family values must be unique"},
        CatalogCase{"FamiliesDifferingInCase", with(none, {"owl", "Owl", "owl "}, none, none, none, {}, none), nullptr},
        CatalogCase{"BlankGateBeforeSpecies", with(none, {}, false, " ", none, {}, none),
                    "detector_gate_class must not be empty or whitespace"},
        CatalogCase{"ScopeOtherCase", with(none, {}, none, none, "Global", {}, none),
                    "Unknown geo_scope: 'Global' (expected 'global', 'regional', or 'foundational')"},
        CatalogCase{"RegionsTestedInOrder", with(none, {}, none, none, none, {"alps", "Bavaria", " "}, none),
                    "geo_regions value 'Bavaria' must be a lowercase snake_case ASCII slug"},
        CatalogCase{"BlankRegion", with(none, {}, none, none, "regional", {"\t"}, none),
                    "geo_regions values must not be empty or whitespace"},
        CatalogCase{"RegionWithSpaces", with(none, {}, none, none, "regional", {" alps"}, none),
                    "geo_regions value ' alps' must be a lowercase snake_case ASCII slug"},
        CatalogCase{"RegionLeadingDigit", with(none, {}, none, none, "regional", {"1alps"}, none),
                    "geo_regions value '1alps' must be a lowercase snake_case ASCII slug"},
        CatalogCase{"RegionHyphen", with(none, {}, none, none, "regional", {"north-alps"}, none),
                    "geo_regions value 'north-alps' must be a lowercase snake_case ASCII slug"},
        CatalogCase{"RepeatedRegion", with(none, {}, none, none, "regional", {"a_1", "a_1"}, none),
                    "geo_regions values must be unique"},
        CatalogCase{"BlankLocality", with(none, {}, none, none, "regional", {"a_1"}, ""),
                    "geo_locality must not be empty or whitespace"},
        CatalogCase{"GlobalWithRegion", with(none, {}, none, none, "global", {"alps"}, none),
                    "geo_scope = 'global' or 'foundational' requires an empty geo_regions list"},
        CatalogCase{"FoundationalWithLocality", with(none, {}, none, none, "foundational", {}, "Graz"),
                    "geo_locality is only valid for geo_scope = 'regional'"},
        CatalogCase{"RegionalWithoutRegions", with(none, {}, none, none, "regional", {}, none),
                    "geo_scope = 'regional' requires at least one geo_regions value"},
        CatalogCase{"RegionalWithLocality", with(none, {}, none, none, "regional", {"alps_2_"}, "Graz"), nullptr},
        CatalogCase{"RegionsWithoutScope", with(none, {}, none, none, none, {"alps"}, none),
                    "geo_regions requires a geo_scope"},
        CatalogCase{"LocalityWithoutScope", with(none, {}, none, none, none, {}, "Graz"),
                    "geo_locality requires a geo_scope"},
        CatalogCase{"GateAlone", with(none, {}, none, "bird", none, {}, none),
                    "detector_gate_class requires species_direct = false"},
        CatalogCase{"SpeciesDirectWithGate", with(none, {}, true, "bird", none, {}, none),
                    "species_direct = true forbids detector_gate_class"},
        CatalogCase{"NotSpeciesDirectWithoutGate", with(none, {}, false, none, none, {}, none),
                    "species_direct = false requires detector_gate_class"},
        CatalogCase{"SpeciesDirectAlone", with(none, {}, true, none, none, {}, none), nullptr},
        CatalogCase{"GateWithFalse", with(" Owl ", {}, false, "bird", none, {}, none), nullptr}),
    CaseName());

// Blank checks do not trim what is stored: ' Owl ' and ' Graz' keep their spaces, and the family
// order b, a is not sorted. The scope is the one text that changes, into GeoScope::Regional.
TEST(BuildCatalogMetadata, KeepsTextsAsWritten) {
  const Checked<CatalogMetadata> built =
      build_catalog_metadata(with(" Owl ", {"b", "a"}, false, "bird", "regional", {"alps"}, " Graz"));
  ASSERT_TRUE(std::holds_alternative<CatalogMetadata>(built));
  const CatalogMetadata expected{" Owl ", {"b", "a"}, false, "bird", GeoScope::Regional, {"alps"}, " Graz"};
  EXPECT_EQ(std::get<CatalogMetadata>(built), expected);
}

TEST(BuildProvenanceRecord, ChecksDeveloperOwnerAndRelationship) {
  // Reduces the outcome to one string, so that acceptance and refusal can be compared in the same
  // way.
  const auto refusal = [](RawProvenance raw) {
    const Checked<ProvenanceRecord> built = build_provenance_record(std::move(raw));
    return std::holds_alternative<Refusal>(built) ? std::get<Refusal>(built).message : std::string("accepted");
  };
  // The fourth field is developer and the fifth owner. Both are blank here and developer is
  // reported, so it is tested first.
  EXPECT_EQ(refusal({none, none, none, " ", "", none}), "developer must not be empty or whitespace");
  EXPECT_EQ(refusal({none, none, none, none, "\n", none}), "owner must not be empty or whitespace");
  EXPECT_EQ(refusal({none, none, none, none, none, "FIRST_PARTY"}),
            "Unknown kp5r_relationship: 'FIRST_PARTY' (expected 'first_party', 'third_party', or 'unverified')");
  // Blank text in the third field is accepted: the blank rule covers developer and owner, not
  // every provenance text.
  EXPECT_EQ(refusal({none, none, " ", none, none, none}), "accepted");
  const Checked<ProvenanceRecord> built =
      build_provenance_record({"d", none, none, "lab", none, "unverified"});
  ASSERT_TRUE(std::holds_alternative<ProvenanceRecord>(built));
  // The extra parentheses keep the commas inside the braces from splitting the macro's arguments.
  EXPECT_EQ(std::get<ProvenanceRecord>(built),
            (ProvenanceRecord{"d", std::nullopt, std::nullopt, "lab", std::nullopt, Kp5rRelationship::Unverified}));
}

}  // namespace
}  // namespace quorvel

namespace quorvel {
namespace {

struct TypedRecords {
  CatalogMetadata catalog;
  std::optional<ProvenanceRecord> provenance;
};
// clang-format on

Result<TypedRecords> read_typed(std::string_view text) {
  static const toml_schema::RecordSchema<TypedRecords> schema{
      "TypedRecords",
      {
          toml_schema::defaulted("catalog", &TypedRecords::catalog,
                                 toml_schema::record(toml_schema::catalog_metadata_schema())),
          toml_schema::optional("provenance", &TypedRecords::provenance,
                                toml_schema::record(toml_schema::provenance_record_schema())),
      }};
  return toml_schema::read_document(text, schema);
}

TEST(TypedCatalogReading, EnumerationsReadButNoRuleRuns) {
  // The builder would refuse this catalog on several counts: a blank display_name, species_direct
  // = true with a gate class, a capital in 'Alps'. All of it loads here. Provenance given as an
  // array fills fields by position, so four strings set the first four and leave the last two
  // unset.
  const Result<TypedRecords> accepted = read_typed(
      "catalog = { display_name = \" \", species_direct = true, detector_gate_class = \"x\", geo_regions = [\"Alps\"] "
      "}\n"
      "provenance = [\"d\", \"e\", \"c\", \" \"]\n");
  ASSERT_TRUE(accepted) << accepted.error().display();
  EXPECT_EQ(accepted->catalog, (CatalogMetadata{" ", {}, true, "x", std::nullopt, {"Alps"}, std::nullopt}));
  EXPECT_EQ(accepted->provenance, (ProvenanceRecord{"d", "e", "c", " ", std::nullopt, std::nullopt}));

  const Result<TypedRecords> scope = read_typed("catalog = { geo_scope = \"Global\" }");
  ASSERT_FALSE(scope);
  // Columns count from 1 and point at the value's opening quote: 'catalog = { geo_scope = ' is 24
  // characters, so the value starts at column 25.
  EXPECT_EQ(scope.error(), QuorvelEngineError::toml("line 1, column 25: unknown variant `Global`, expected one of "
                                                    "`global`, `regional`, `foundational` (key `catalog.geo_scope`)"));
  const Result<TypedRecords> relationship = read_typed("[provenance]\nkp5r_relationship = \"ours\"");
  ASSERT_FALSE(relationship);
  EXPECT_EQ(relationship.error(),
            QuorvelEngineError::toml("line 2, column 21: unknown variant `ours`, expected one of `first_party`, "
                                     "`third_party`, `unverified` (key `provenance.kp5r_relationship`)"));
}

}  // namespace
}  // namespace quorvel
