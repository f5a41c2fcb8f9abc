/*
 * Writes a file in two steps: resolving turns the path into an open folder and a name in it, and
 * writing uses those without walking the path again. Links of /proc take a route of their own.
 */
#include "quorvel/output/replace_file.h"

#include <utility>

#include "output/descriptor_link.h"
#include "output/entry_write.h"
#include "output/path_resolver.h"

namespace quorvel {

namespace fs = std::filesystem;

// The last initializer reads members because the parameters are already moved from, so
// own_descriptor_ must stay declared after them.
OutputTarget::OutputTarget(FileDescriptor folder, fs::path shown, fs::path name, bool process_link)
    : folder_(std::move(folder)),
      shown_(std::move(shown)),
      name_(std::move(name)),
      process_link_(process_link),
      own_descriptor_(process_link_ ? own_descriptor_of(folder_.get(), name_) : std::nullopt) {}

// A relative target is bound to the working directory of this moment, and a missing folder on the
// way is an error.
Result<OutputTarget> OutputTarget::resolve(const fs::path& target) {
  if (auto whole = check_no_nul(target); !whole) return std::move(whole).error();
  QUORVEL_TRY(OutputPlace place, resolve_output_path(target));
  return OutputTarget(std::move(place.folder), std::move(place.shown), std::move(place.name), place.process_link);
}

Result<void> OutputTarget::write(std::span<const std::uint8_t> bytes) const {
  const EntryFolder folder{folder_.get(), shown_};
  if (process_link_) return write_descriptor_link(folder, name_, own_descriptor_, bytes);
  return replace_entry(folder, name_, OtherEntry::WriteInPlace, bytes);
}

Result<void> replace_file(const fs::path& target, std::span<const std::uint8_t> bytes) {
  QUORVEL_TRY(const OutputTarget resolved, OutputTarget::resolve(target));
  return resolved.write(bytes);
}

}  // namespace quorvel
