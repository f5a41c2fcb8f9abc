/*
 * Checks one ensemble member on its own, stopping at the first bad field; uniqueness among members
 * is left to the caller.
 */
#include "quorvel/types/audio_ensemble/member_validation.h"

#include <string>

#include "quorvel/types/audio_ensemble/field_checks.h"
#include "quorvel/types/white_space.h"

namespace quorvel::audio_ensemble {
namespace {

// "ensemble member '{id}' {rest}", the id as written.
std::string about_member(const AudioEnsembleMember& member, std::string_view rest) {
  return "ensemble member '" + member.id + "' " + std::string(rest);
}

}  // namespace

Result<void> validate_member(const AudioEnsembleMember& member) {
  // Comes first because the later messages built by about_member quote the id to tell members
  // apart.
  if (is_blank(member.id)) return invalid("ensemble member id must not be empty");
  if (auto checked = validate_relative_file(member.file, "ensemble member file"); !checked) return checked;
  if (auto checked = validate_sha256(member.sha256, "ensemble member sha256"); !checked) return checked;
  // Only the declared size is tested; the file itself is not looked at.
  if (member.size_bytes == 0) return invalid(about_member(member, "size_bytes must be greater than 0"));
  if (is_blank(member.input_name) || is_blank(member.output_name)) {
    return invalid(about_member(member, "input_name and output_name must not be empty"));
  }
  // Zero is a valid offset; negative values, NaN and infinity are refused.
  if (!is_finite_non_negative(member.offset_s)) {
    return invalid(about_member(member, "offset_s must be finite and non-negative"));
  }
  return ok();
}

}  // namespace quorvel::audio_ensemble
