#include "quorvel/cores/thread_local_blocks.h"

#include <link.h>

#include <array>
#include <cstddef>

// The dynamic linker's entry behind every general-dynamic thread-local access
// (the ELF thread-local storage ABI): the calling thread's address of a
// module's block, given to the thread first if it has none yet.
struct TlsIndex {
  unsigned long module;
  unsigned long offset;
};
extern "C" void* __tls_get_addr(TlsIndex* index);

namespace quorvel::cores {
namespace {

// Far more libraries with thread-local storage than an engine process loads;
// one past these would get its block at its first use, as without the claim.
constexpr std::size_t kMostModules = 64;

struct Modules {
  std::array<unsigned long, kMostModules> ids{};
  std::size_t count = 0;
};

int collect_module(dl_phdr_info* info, std::size_t, void* modules) {
  auto& found = *static_cast<Modules*>(modules);
  if (info->dlpi_tls_modid != 0 && found.count < found.ids.size()) found.ids[found.count++] = info->dlpi_tls_modid;
  return 0;
}

}  // namespace

void claim_thread_local_blocks() noexcept {
  Modules modules;
  dl_iterate_phdr(collect_module, &modules);
  // Outside the iteration, which holds the loader's lock.
  for (std::size_t index = 0; index < modules.count; ++index) {
    TlsIndex block{modules.ids[index], 0};
    __tls_get_addr(&block);
  }
}

}  // namespace quorvel::cores
