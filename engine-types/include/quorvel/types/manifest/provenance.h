// ProvenanceRecord: who trained a model and from what, with the relationship
// kind of its developer.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "quorvel/types/manifest/enum_spellings.h"
#include "quorvel/types/manifest/refusal.h"
#include "quorvel/types/manifest/toml_schema_fwd.h"

namespace quorvel {

enum class Kp5rRelationship : std::uint8_t { FirstParty, ThirdParty, Unverified };

template <>
struct EnumSpellings<Kp5rRelationship> {
  static constexpr std::array<EnumEntry<Kp5rRelationship>, 3> entries{{
      {Kp5rRelationship::FirstParty, "first_party", "FirstParty"},
      {Kp5rRelationship::ThirdParty, "third_party", "ThirdParty"},
      {Kp5rRelationship::Unverified, "unverified", "Unverified"},
  }};
};

struct ProvenanceRecord {
  std::optional<std::string> training_dataset_id;
  std::optional<std::string> training_experiment_id;
  std::optional<std::string> training_repo_commit;
  std::optional<std::string> developer;
  std::optional<std::string> owner;
  std::optional<Kp5rRelationship> kp5r_relationship;

  friend bool operator==(const ProvenanceRecord&, const ProvenanceRecord&) = default;
};

// The [provenance] table of manifest.toml and pipeline.toml as read.
struct RawProvenance {
  std::optional<std::string> training_dataset_id;
  std::optional<std::string> training_experiment_id;
  std::optional<std::string> training_repo_commit;
  std::optional<std::string> developer;
  std::optional<std::string> owner;
  std::optional<std::string> kp5r_relationship;

  friend bool operator==(const RawProvenance&, const RawProvenance&) = default;
};

// Checks developer, owner and the relationship spelling, in that order; the
// message of the first failure otherwise.
Checked<ProvenanceRecord> build_provenance_record(RawProvenance raw);

namespace toml_schema {
// "struct RawProvenance": six optional texts.
const RecordSchema<RawProvenance>& raw_provenance_schema();
// The record read directly (kp5r_relationship as an enumeration).
const RecordSchema<ProvenanceRecord>& provenance_record_schema();
}  // namespace toml_schema

}  // namespace quorvel
