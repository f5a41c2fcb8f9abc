#include "quorvel/cores/thread_local_blocks.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <link.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>

#include "quorvel/lifetime/fork_held_mutex.h"
#include "quorvel/lifetime/immortal.h"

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

// Far more libraries with thread-local storage than the engine pins; one past
// these gets its block at its first use, as without the claim.
constexpr std::size_t kMostBlocks = 32;

struct Block {
  unsigned long module = 0;  // the loader's module id
  std::size_t bytes = 0;     // what the C library asks malloc for to give a thread this block
};

// Entries below `count` never change; a new one is written, then counted.
struct ClaimedBlocks {
  ForkHeldMutex adding;  // held while an entry is added, never while a library is looked up
  std::array<Block, kMostBlocks> blocks{};
  std::atomic<std::size_t> count{0};
};

ClaimedBlocks& claimed_blocks() {
  static Immortal<ClaimedBlocks> claimed;
  return *claimed;
}

// What a thread's first use of the library's block asks malloc for, read from
// the library's program headers, mapped with its ELF header at its base: the
// block's size, with room to align it where malloc's alignment falls short.
std::optional<std::size_t> block_bytes(const Dl_info& library) {
  const auto* base = static_cast<const unsigned char*>(library.dli_fbase);
  const auto* header = reinterpret_cast<const ElfW(Ehdr)*>(base);
  if (std::memcmp(header->e_ident, ELFMAG, SELFMAG) != 0) return std::nullopt;
  const auto* segments = reinterpret_cast<const ElfW(Phdr)*>(base + header->e_phoff);
  for (std::size_t index = 0; index < header->e_phnum; ++index) {
    const ElfW(Phdr)& segment = segments[index];
    if (segment.p_type != PT_TLS) continue;
    if (segment.p_align <= alignof(std::max_align_t)) return segment.p_memsz;
    return segment.p_memsz + segment.p_align;
  }
  return std::nullopt;
}

void add_block(const Block& block) {
  ClaimedBlocks& claimed = claimed_blocks();
  const std::lock_guard lock(claimed.adding);
  const std::size_t count = claimed.count.load(std::memory_order_relaxed);
  for (std::size_t index = 0; index < count; ++index) {
    if (claimed.blocks[index].module == block.module) return;
  }
  if (count == claimed.blocks.size()) return;
  claimed.blocks[count] = block;
  claimed.count.store(count + 1, std::memory_order_release);
}

// The library holding this code (the extension, or a stand-in) and the C++
// runtime, whose block holds every thread's exception state.
bool claim_own_libraries() {
  claim_in_every_thread(reinterpret_cast<const void*>(&claim_thread_local_blocks));
  claim_in_every_thread(reinterpret_cast<const void*>(&abi::__cxa_get_globals));
  return true;
}

}  // namespace

void claim_in_every_thread(const void* address) noexcept {
  Dl_info library{};
  if (dladdr(address, &library) == 0 || library.dli_fname == nullptr) return;
  // RTLD_NODELETE keeps the library mapped, and its module id its own, after
  // every handle to it is closed; this handle is only a way to set it.
  void* pinned = dlopen(library.dli_fname, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
  if (pinned == nullptr) return;
  std::size_t module = 0;
  const bool has_block = dlinfo(pinned, RTLD_DI_TLS_MODID, &module) == 0 && module != 0;
  dlclose(pinned);
  if (!has_block) return;
  if (const std::optional<std::size_t> bytes = block_bytes(library)) add_block(Block{module, *bytes});
}

bool claim_thread_local_blocks() noexcept {
  [[maybe_unused]] static const bool own_libraries = claim_own_libraries();
  const ClaimedBlocks& claimed = claimed_blocks();
  const std::size_t count = claimed.count.load(std::memory_order_acquire);
  // The C library ends the process when a block's memory cannot be had, so
  // the memory is had first, all of it, and each piece given back just before
  // the claim that asks for its size. A piece of up to about a KiB waits in
  // the thread's own cache of free pieces, where the claim finds it and no
  // other thread can take it; a larger one goes back to the heap it came from
  // for the moment between the two calls.
  std::array<void*, kMostBlocks> had{};
  for (std::size_t index = 0; index < count; ++index) {
    had[index] = std::malloc(claimed.blocks[index].bytes);
    if (had[index] != nullptr) continue;
    for (void* memory : had) std::free(memory);
    return false;
  }
  for (std::size_t index = 0; index < count; ++index) {
    std::free(had[index]);
    TlsIndex block{claimed.blocks[index].module, 0};
    __tls_get_addr(&block);
  }
  return true;
}

}  // namespace quorvel::cores
