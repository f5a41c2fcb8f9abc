// What the stand-in reads from NVRTC's PTX: the kernel entry points with their
// parameter counts, and whether the module synchronises threads of a block.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel_standin {

struct PtxEntry {
  std::string name;
  std::size_t parameter_count;
};

struct PtxModule {
  std::vector<PtxEntry> entries;
  // A barrier instruction anywhere: its kernels need cooperative scheduling.
  bool uses_barriers;
};

// Nothing when the text is not PTX (no ".version" directive) or an ".entry"
// line cannot be read.
std::optional<PtxModule> parse_ptx(std::string_view ptx);

}  // namespace quorvel_standin
