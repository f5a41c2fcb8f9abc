// Where an output path the caller gave leads: its symbolic links followed
// one by one by the engine, each under the shared-folder rule
// (shared_folder_policy.h), down to an open folder and a name in it, so that
// the write that follows happens where the checks were made. No output
// folder is ever made or opened by its path.
#pragma once

#include <filesystem>

#include "output/folder_step.h"
#include "quorvel/types/os_file.h"
#include "quorvel/types/result.h"

namespace quorvel {

struct OutputPlace {
  // The folder, opened only to be walked through and written into (O_PATH).
  FileDescriptor folder;
  // The folder's path as messages show it: empty for the working directory.
  std::filesystem::path shown;
  // One component: what stands there is no symbolic link, or is missing, or
  // is "." where the path named a folder ("out/").
  std::filesystem::path name;
  // Set instead when `name` is a link of /proc, which stands for an open
  // file rather than a path (/dev/stdout leads to /proc/self/fd/1).
  bool process_link = false;
};

// Follows the symbolic links of `path` as opening it would, those of the
// folders on the way and those at its end, at most 40 in all; links of /proc
// on the way are left to the system. Io errors: of the system
// (a missing folder, a file where a folder should be, ELOOP for too many
// links), the shared-folder rule's refusal, and link_not_followed() for a
// folder that turned into a link while it was entered. `path` holds no NUL.
Result<OutputPlace> resolve_output_path(const std::filesystem::path& path);

// The folder `path` names, reached as resolve_output_path reaches a folder,
// with MissingFolder::Make made with every missing folder on its way (0777
// less the umask), and opened only to be walked through and written into
// (O_PATH). The same Io errors. `path` holds no NUL.
Result<FileDescriptor> resolve_output_folder(const std::filesystem::path& path, MissingFolder missing);

}  // namespace quorvel
