/*
 * Turns a [provenance] table as read into a ProvenanceRecord and declares the schemas of both
 * forms. build_provenance_record judges developer, owner and kp5r_relationship in that order and
 * returns the first Refusal it meets; the training_* fields pass through unjudged. The two schemas
 * list the same keys in the same order and differ in kp5r_relationship, which is free text in the
 * raw form and a Kp5rRelationship in the built one. Both schemas are function-local statics, built
 * on first use.
 */
#include "quorvel/types/manifest/provenance.h"

#include "quorvel/lifetime/immortal.h"
#include "quorvel/types/manifest/catalog_metadata.h"
#include "quorvel/types/manifest/toml_schema.h"
#include "spelled_enumeration.h"

namespace quorvel {
namespace {

// An absent key is a success holding an empty optional, so it stays distinct from a Refusal. A
// spelling that from_spelling does not know, for example 'partner', is refused with the text
// quoted as given.
Checked<std::optional<Kp5rRelationship>> parse_relationship(const std::optional<std::string>& relationship) {
  if (!relationship) return std::optional<Kp5rRelationship>{};
  if (const std::optional<Kp5rRelationship> known = from_spelling<Kp5rRelationship>(*relationship)) return known;
  return Refusal{"Unknown kp5r_relationship: '" + *relationship +
                 "' (expected 'first_party', 'third_party', or 'unverified')"};
}

}  // namespace

Checked<ProvenanceRecord> build_provenance_record(RawProvenance raw) {
  auto developer = validate_opt_nonblank(std::move(raw.developer), "developer");
  if (auto* refusal = std::get_if<Refusal>(&developer)) return std::move(*refusal);
  auto owner = validate_opt_nonblank(std::move(raw.owner), "owner");
  if (auto* refusal = std::get_if<Refusal>(&owner)) return std::move(*refusal);
  auto relationship = parse_relationship(raw.kp5r_relationship);
  if (auto* refusal = std::get_if<Refusal>(&relationship)) return std::move(*refusal);
  // All three checks have passed by now, so std::get<0> finds the value alternative; on a Refusal
  // it would throw std::bad_variant_access.
  return ProvenanceRecord{
      .training_dataset_id = std::move(raw.training_dataset_id),
      .training_experiment_id = std::move(raw.training_experiment_id),
      .training_repo_commit = std::move(raw.training_repo_commit),
      .developer = std::get<0>(std::move(developer)),
      .owner = std::get<0>(std::move(owner)),
      .kp5r_relationship = std::get<0>(relationship),
  };
}

namespace toml_schema {

// kp5r_relationship stays text() here so that a bad spelling survives reading and
// parse_relationship can refuse it with the list of expected values.
const RecordSchema<RawProvenance>& raw_provenance_schema() {
  using P = RawProvenance;
  static const Immortal<RecordSchema<P>> schema{
      RecordSchema<P>{"RawProvenance",
                      {
                          optional("training_dataset_id", &P::training_dataset_id, text()),
                          optional("training_experiment_id", &P::training_experiment_id, text()),
                          optional("training_repo_commit", &P::training_repo_commit, text()),
                          optional("developer", &P::developer, text()),
                          optional("owner", &P::owner, text()),
                          optional("kp5r_relationship", &P::kp5r_relationship, text()),
                      }}};
  return *schema;
}

const RecordSchema<ProvenanceRecord>& provenance_record_schema() {
  using P = ProvenanceRecord;
  static const Immortal<RecordSchema<P>> schema{
      RecordSchema<P>{"ProvenanceRecord",
                      {
                          optional("training_dataset_id", &P::training_dataset_id, text()),
                          optional("training_experiment_id", &P::training_experiment_id, text()),
                          optional("training_repo_commit", &P::training_repo_commit, text()),
                          optional("developer", &P::developer, text()),
                          optional("owner", &P::owner, text()),
                          optional("kp5r_relationship", &P::kp5r_relationship,
                                   spelled_enumeration<Kp5rRelationship>("Kp5rRelationship")),
                      }}};
  return *schema;
}

}  // namespace toml_schema
}  // namespace quorvel
