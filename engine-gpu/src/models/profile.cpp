/*
 * Gathers profile records in a buffer of the calling thread, so pushing needs no lock and a thread
 * sees just its own records.
 */
#include "quorvel/gpu/models/profile.h"

#include <cstdlib>
#include <string_view>
#include <utility>

#include "quorvel/types/utf8.h"

namespace quorvel::profile {
namespace {

constexpr const char* kSwitchVariable = "QUORVEL_ENGINE_GPU_PROFILE_DUMP";

bool read_switch() {
  const char* value = std::getenv(kSwitchVariable);
  // The value itself is not compared with anything: "0" turns the switch on too.
  return value != nullptr && is_valid_utf8(value);
}

std::vector<ProfileRecord>& this_thread_buffer() {
  thread_local std::vector<ProfileRecord> buffer;
  return buffer;
}

}  // namespace

bool enabled() {
  // Read once, at the first call; later changes to the variable have no effect.
  static const bool switch_on = read_switch();
  return switch_on;
}

void push_record(ProfileRecord record) { this_thread_buffer().push_back(std::move(record)); }

const std::vector<ProfileRecord>& thread_records() { return this_thread_buffer(); }

}  // namespace quorvel::profile
