/*
 * Builds the engine's out-of-memory error, recognises it again and translates the exception being
 * handled into it. The wording written by out_of_memory is what is_out_of_memory matches on, so
 * the two must change together. handling_allocation_failure and current_allocation_failure learn
 * the exception's type by rethrowing it, so call them only inside a catch block: a bare throw with
 * no active exception ends the program through std::terminate.
 */
#include "quorvel/types/allocation.h"

#include <string>

namespace quorvel {

QuorvelEngineError out_of_memory(std::optional<std::string_view> subject, std::optional<std::uint64_t> bytes) {
  std::string text = subject ? std::string(*subject) + ": " : std::string();
  text += "out of memory: ";
  text += bytes ? std::to_string(*bytes) : "an unknown number of";
  text += " bytes could not be allocated";
  return QuorvelEngineError::message(std::move(text));
}

bool handling_allocation_failure() noexcept {
  try {
    throw;
  } catch (const std::bad_alloc&) {
    return true;
  } catch (const std::length_error&) {
    return true;
  } catch (...) {
    return false;
  }
}

bool is_out_of_memory(const QuorvelEngineError& error) {
  if (error.kind() != ErrorKind::Message || error.fields().empty()) return false;
  const std::string_view text = error.fields().front();
  return text.starts_with("out of memory: ") && text.ends_with(" bytes could not be allocated");
}

QuorvelEngineError current_allocation_failure(std::optional<std::string_view> subject) {
  // Any other exception goes on to the caller unchanged, so this function can leave by throwing.
  if (!handling_allocation_failure()) throw;
  try {
    throw;
  } catch (const AllocationFailure& failure) {
    return out_of_memory(subject, failure.bytes());
  } catch (...) {
    return out_of_memory(subject, std::nullopt);
  }
}

}  // namespace quorvel
