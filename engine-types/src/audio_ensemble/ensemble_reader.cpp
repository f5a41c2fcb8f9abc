/*
 * Reads a parsed ensemble TOML table into RawAudioEnsembleToml by means of declarative schemas.
 * Each schema pairs a key with a pointer to the struct member it fills, the value type expected
 * there and whether the key may be left out. The schemas nest, with the root schema calling the
 * functions of its parts while it is being built, so one read_record call at the end covers the
 * whole document. Rules between fields, such as matching frame rates, are not expressed here;
 * validate_auxiliary holds those for the auxiliary part.
 */
#include "quorvel/lifetime/immortal.h"
#include "quorvel/types/manifest/toml_schema.h"
#include "raw_ensemble_toml.h"

namespace quorvel::audio_ensemble {
namespace {

namespace ts = toml_schema;

// Serves two places, the root's frontend table and the one inside the auxiliary table, so a key
// added or made required here changes both. Each key is required, which means an auxiliary has to
// spell out its full frontend even where it equals the ensemble's.
const ts::RecordSchema<CachedSpectrogramConfig>& frontend_schema() {
  using C = CachedSpectrogramConfig;
  // Built on the first call and reused by later ones. C++ guards the initialisation of a local
  // static, so threads that read their first manifest at the same time need no lock, and the
  // returned reference stays valid after the call.
  static const Immortal<ts::RecordSchema<C>> schema{ts::RecordSchema<C>{
      "CachedSpectrogramConfig",
      {
          ts::required("sample_rate", &C::sample_rate, ts::unsigned32()),
          ts::required("n_fft", &C::n_fft, ts::unsigned64()),
          ts::required("win_length", &C::win_length, ts::unsigned64()),
          ts::required("hop_length", &C::hop_length, ts::unsigned64()),
          ts::required("filter_rows", &C::filter_rows, ts::unsigned64()),
          ts::required("filter_columns", &C::filter_columns, ts::unsigned64()),
          ts::required("chunk_samples", &C::chunk_samples, ts::unsigned64()),
          ts::required("chunk_columns", &C::chunk_columns, ts::unsigned64()),
          ts::required("window_duration_s", &C::window_duration_s, ts::float32()),
          ts::required("window_columns", &C::window_columns, ts::unsigned64()),
          ts::required("min_coverage_columns", &C::min_coverage_columns, ts::unsigned64()),
          ts::required("audio_power", &C::audio_power, ts::float32()),
          ts::required(
              "channel_selection", &C::channel_selection,
              ts::enumeration<ChannelSelection>(
                  "ChannelSelection", {{"average", ChannelSelection::Average},
                                       {"lower_spectrogram_energy", ChannelSelection::LowerSpectrogramEnergy}})),
          ts::required("channel_check_seconds", &C::channel_check_seconds, ts::float32()),
          ts::required("short_window", &C::short_window,
                       ts::enumeration<ShortWindowPolicy>("ShortWindowPolicy", {{"stop", ShortWindowPolicy::Stop},
                                                                                {"skip", ShortWindowPolicy::Skip}})),
          ts::required("window_file", &C::window_file, ts::text()),
          ts::required("window_sha256", &C::window_sha256, ts::text()),
          ts::required("filterbank_file", &C::filterbank_file, ts::text()),
          ts::required("filterbank_sha256", &C::filterbank_sha256, ts::text()),
      }}};
  return *schema;
}

// Both names are read as plain text; blank names and repeated targets are left to validate_merges.
const ts::RecordSchema<AuxiliaryMerge>& merge_schema() {
  static const Immortal<ts::RecordSchema<AuxiliaryMerge>> schema{
      ts::RecordSchema<AuxiliaryMerge>{"AuxiliaryMerge",
                                       {
                                           ts::required("from", &AuxiliaryMerge::from, ts::text()),
                                           ts::required("to", &AuxiliaryMerge::to, ts::text()),
                                       }}};
  return *schema;
}

// The merge key may be left out as far as the schema goes, but validate_auxiliary refuses an empty
// list. "max" is the one operation spelled here, so a new AuxiliaryMergeOp value also needs its
// spelling added to this list.
const ts::RecordSchema<AudioEnsembleAuxiliary>& auxiliary_schema() {
  using A = AudioEnsembleAuxiliary;
  // The initialiser calls frontend_schema() and merge_schema(), so those are built first whichever
  // schema is asked for first. Keep the nesting free of cycles: entering the initialisation of a
  // local static again while it runs is undefined behaviour.
  static const Immortal<ts::RecordSchema<A>> schema{ts::RecordSchema<A>{
      "AudioEnsembleAuxiliary",
      {
          ts::required("id", &A::id, ts::text()),
          ts::required("file", &A::file, ts::text()),
          ts::required("sha256", &A::sha256, ts::text()),
          ts::required("size_bytes", &A::size_bytes, ts::unsigned64()),
          ts::required("input_name", &A::input_name, ts::text()),
          ts::required("output_name", &A::output_name, ts::text()),
          ts::required("labels_file", &A::labels_file, ts::text()),
          ts::required("labels_sha256", &A::labels_sha256, ts::text()),
          ts::required("class_count", &A::class_count, ts::unsigned64()),
          ts::required("frames_per_window", &A::frames_per_window, ts::unsigned64()),
          ts::required("frame_rate_hz", &A::frame_rate_hz, ts::float32()),
          ts::required("offset_s", &A::offset_s, ts::float32()),
          ts::required("lead_window", &A::lead_window, ts::boolean()),
          ts::required("operation", &A::operation,
                       ts::enumeration<AuxiliaryMergeOp>("AuxiliaryMergeOp", {{"max", AuxiliaryMergeOp::Max}})),
          ts::required("frontend", &A::frontend, ts::record(frontend_schema())),
          ts::defaulted("merge", &A::merge, ts::list_of(ts::record(merge_schema()))),
      }}};
  return *schema;
}

// A member has no keys for labels, class count, frame layout or frontend, unlike an auxiliary.
// Those appear once for the ensemble, in the header and in the root's frontend table.
const ts::RecordSchema<AudioEnsembleMember>& member_schema() {
  using M = AudioEnsembleMember;
  static const Immortal<ts::RecordSchema<M>> schema{
      ts::RecordSchema<M>{"AudioEnsembleMember",
                          {
                              ts::required("id", &M::id, ts::text()),
                              ts::required("file", &M::file, ts::text()),
                              ts::required("sha256", &M::sha256, ts::text()),
                              ts::required("size_bytes", &M::size_bytes, ts::unsigned64()),
                              ts::required("input_name", &M::input_name, ts::text()),
                              ts::required("output_name", &M::output_name, ts::text()),
                              ts::required("offset_s", &M::offset_s, ts::float32()),
                              ts::required("lead_window", &M::lead_window, ts::boolean()),
                          }}};
  return *schema;
}

// In the array form only the required keys need an element; as the last key
// is required, a header array must hold all fourteen values either way.
const ts::RecordSchema<RawAudioEnsembleHeader>& header_schema() {
  using H = RawAudioEnsembleHeader;
  // Key order matters for the array form, where a value is found by its position: frame_rate_hz is
  // the sixth value, after id, kind, version, description and default. Moving a key or inserting
  // one would shift the values after it. The key "default" maps to is_default because default is a
  // reserved word in C++.
  static const Immortal<ts::RecordSchema<H>> schema{ts::RecordSchema<H>{
      "RawAudioEnsembleHeader",
      {
          ts::required("id", &H::id, ts::text()),
          ts::required("kind", &H::kind, ts::text()),
          ts::optional("version", &H::version, ts::text()),
          ts::optional("description", &H::description, ts::text()),
          ts::defaulted("default", &H::is_default, ts::boolean()),
          ts::required("frame_rate_hz", &H::frame_rate_hz, ts::float32()),
          ts::required("frames_per_window", &H::frames_per_window, ts::unsigned64()),
          ts::required("class_count", &H::class_count, ts::unsigned64()),
          ts::required("confidence_threshold", &H::confidence_threshold, ts::float32()),
          ts::required("max_classes", &H::max_classes, ts::unsigned64()),
          ts::defaulted("inference_batch_size", &H::inference_batch_size, ts::unsigned64()),
          ts::required("combine", &H::combine,
                       ts::enumeration<EnsembleCombine>("EnsembleCombine", {{"mean", EnsembleCombine::Mean}})),
          ts::required("labels_file", &H::labels_file, ts::text()),
          ts::required("labels_sha256", &H::labels_sha256, ts::text()),
      }}};
  return *schema;
}

// Only ensemble and frontend are required at the top level. The member list may be missing here,
// so code that needs at least one member has to check for it. The provenance, drift_reference and
// catalog schemas come from toml_schema rather than from this file, so a change to them is made
// there.
const ts::RecordSchema<RawAudioEnsembleToml>& root_schema() {
  using T = RawAudioEnsembleToml;
  static const Immortal<ts::RecordSchema<T>> schema{ts::RecordSchema<T>{
      "RawAudioEnsembleToml",
      {
          ts::required("ensemble", &T::ensemble, ts::record(header_schema())),
          ts::required("frontend", &T::frontend, ts::record(frontend_schema())),
          ts::defaulted("member", &T::member, ts::list_of(ts::record(member_schema()))),
          ts::optional("auxiliary", &T::auxiliary, ts::record(auxiliary_schema())),
          ts::optional("provenance", &T::provenance, ts::record(ts::provenance_record_schema())),
          ts::optional("drift_reference", &T::drift_reference, ts::record(ts::drift_reference_schema())),
          ts::defaulted("catalog", &T::catalog, ts::record(ts::catalog_metadata_schema())),
      }}};
  return *schema;
}

}  // namespace

// The entry point to the schemas above. A failed read comes back as the error of the Result; a
// successful one shows that the document has the expected shape, not that its values are in range
// or agree with each other.
Result<RawAudioEnsembleToml> read_audio_ensemble_toml(const toml::table& root) {
  return ts::read_record(ts::Value{root, ""}, root_schema());
}

}  // namespace quorvel::audio_ensemble
