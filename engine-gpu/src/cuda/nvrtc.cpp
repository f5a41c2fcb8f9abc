#include "quorvel/gpu/cuda/nvrtc.h"

#include <sys/mman.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "quorvel/cores/thread_local_blocks.h"
#include "quorvel/gpu/cuda/step_error.h"
#include "quorvel/lifetime/immortal.h"
#include "quorvel/lifetime/per_process.h"
#include "quorvel/types/allocation.h"
#include "signal_sealed_thread.h"

namespace quorvel::cuda {
namespace {

constexpr nvrtcResult kNvrtcSuccess = 0;
constexpr nvrtcResult kNvrtcOutOfMemory = 1;

Result<void> bind_nvrtc_api(const DynamicLibrary& library, NvrtcApi& api) {
  SymbolBinder binder(library);
  binder.bind("nvrtcCreateProgram", api.nvrtcCreateProgram);
  binder.bind("nvrtcCompileProgram", api.nvrtcCompileProgram);
  binder.bind("nvrtcGetProgramLogSize", api.nvrtcGetProgramLogSize);
  binder.bind("nvrtcGetProgramLog", api.nvrtcGetProgramLog);
  binder.bind("nvrtcGetPTXSize", api.nvrtcGetPTXSize);
  binder.bind("nvrtcGetPTX", api.nvrtcGetPTX);
  binder.bind("nvrtcDestroyProgram", api.nvrtcDestroyProgram);
  binder.bind("nvrtcGetErrorString", api.nvrtcGetErrorString);
  return std::move(binder).finish();
}

// LLVM inside NVRTC ends the process when an allocation fails ("LLVM ERROR:
// out of memory", or a stack overflow as it retries), so a compile starts only
// where the address space has room for what one takes (its thread, the
// builtins library and its working memory: about 100 MiB here) twice over.
// Compiles run one at a time (compile_gate), so the room one found is not
// taken by another started at the same moment.
constexpr std::size_t kCompileRoomBytes = std::size_t{256} << 20;

// Held from the room's trial to the end of the compile. A forked child has a
// gate of its own: it never waits for a compile of its parent's threads.
std::mutex& compile_gate() {
  static PerProcess<std::mutex> gate;
  return gate.get([] { return std::mutex(); });
}

bool address_space_has_room(std::size_t bytes) {
  void* trial = ::mmap(nullptr, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (trial == MAP_FAILED) return false;
  ::munmap(trial, bytes);
  return true;
}

// Owns one NVRTC program; destroyed with it.
class Program {
 public:
  Program(const NvrtcApi& api, nvrtcProgram program) : api_(api), program_(program) {}
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;
  ~Program() { api_.nvrtcDestroyProgram(&program_); }

  nvrtcProgram get() const { return program_; }

 private:
  const NvrtcApi& api_;
  nvrtcProgram program_;
};

// Reads a text of the program through a size query and a fill call.
std::string read_text(const Program& program, nvrtcResult (*size_of)(nvrtcProgram, std::size_t*),
                      nvrtcResult (*fill)(nvrtcProgram, char*), nvrtcResult& status) {
  std::size_t size = 0;
  status = size_of(program.get(), &size);
  if (status != kNvrtcSuccess || size == 0) return {};
  std::string text(size, '\0');
  status = fill(program.get(), text.data());
  // The size counts the terminating NUL.
  while (!text.empty() && (text.back() == '\0' || text.back() == '\n')) text.pop_back();
  return text;
}

// NVRTC opens its builtins library as it compiles; when that fails, its log
// says only "nvrtc: error: failed to open <library>.". Opening the library
// here tells whether it could not be mapped for want of memory.
bool builtins_unmapped_for_memory(std::string_view log) {
  constexpr std::string_view kFailedToOpen = "failed to open ";
  const std::size_t at = log.find(kFailedToOpen);
  if (at == std::string_view::npos) return false;
  std::string_view library = log.substr(at + kFailedToOpen.size());
  library = library.substr(0, library.find_first_of(" \t\r\n"));
  // The sentence's full stop.
  if (library.ends_with('.')) library.remove_suffix(1);
  if (library.empty()) return false;
  const std::string name(library);
  const Result<DynamicLibrary> opened = DynamicLibrary::open({name.c_str()});
  return !opened && is_out_of_memory(opened.error());
}

// The failure of an NVRTC call, with the program's log for a compile:
// memory that ran short reads as every other out-of-memory error, anything
// else names the step and NVRTC's text ("<text>: <log>").
QuorvelEngineError nvrtc_failure(const NvrtcApi& api, nvrtcResult result, std::string_view step,
                                 std::optional<std::string_view> log = std::nullopt) {
  if (result == kNvrtcOutOfMemory || (log && builtins_unmapped_for_memory(*log))) {
    return out_of_memory(std::nullopt, std::nullopt);
  }
  std::string description = api.nvrtcGetErrorString(result);
  if (log) {
    description += ": ";
    description += *log;
  }
  return step_error(step, description);
}

// NVRTC, opened by the first compile and kept for the process: a library
// unloaded while other threads start takes its thread-local storage with it,
// and reopening it for every compile cost the load each time.
class KeptNvrtc {
 public:
  Result<const Nvrtc*> get() {
    if (const Nvrtc* nvrtc = kept_.load(std::memory_order_acquire)) return nvrtc;
    QUORVEL_TRY(Nvrtc loaded, Nvrtc::load());
    auto made = std::make_unique<const Nvrtc>(std::move(loaded));
    const Nvrtc* first = nullptr;
    // A thread that loaded it at the same time drops its own handle; the library stays.
    if (!kept_.compare_exchange_strong(first, made.get(), std::memory_order_acq_rel)) return first;
    return made.release();  // never destroyed
  }

 private:
  std::atomic<const Nvrtc*> kept_{nullptr};
};

Result<const Nvrtc*> kept_nvrtc() {
  static Immortal<KeptNvrtc> nvrtc;
  return nvrtc->get();
}

}  // namespace

Result<Nvrtc> Nvrtc::load() {
  // NVRTC carries its CUDA major version in the soname; the newest supported
  // release is preferred and the previous one is accepted.
  QUORVEL_TRY(auto library, DynamicLibrary::open({"libnvrtc.so.13", "libnvrtc.so.12"}));
  NvrtcApi api{};
  if (auto bound = bind_nvrtc_api(library, api); !bound) return std::move(bound).error();
  // Never unloaded once opened (see kept_nvrtc), so every thread may claim its thread-local storage up front.
  cores::claim_in_every_thread(reinterpret_cast<const void*>(api.nvrtcCompileProgram));
  return Nvrtc(std::move(library), api);
}

Result<std::string> Nvrtc::compile_ptx(std::string_view source, std::string_view name, std::string_view step) const {
  const std::string source_text(source);
  const std::string program_name = std::string(name) + ".cu";
  nvrtcProgram raw_program = nullptr;
  if (nvrtcResult created =
          api_.nvrtcCreateProgram(&raw_program, source_text.c_str(), program_name.c_str(), 0, nullptr, nullptr);
      created != kNvrtcSuccess) {
    return nvrtc_failure(api_, created, step);
  }
  const Program program(api_, raw_program);
  nvrtcResult compiled = kNvrtcSuccess;
  {
    const std::lock_guard one_at_a_time(compile_gate());
    if (!address_space_has_room(kCompileRoomBytes)) return out_of_memory(std::nullopt, std::nullopt);
    run_signal_sealed([&] { compiled = api_.nvrtcCompileProgram(program.get(), 0, nullptr); });
  }
  if (compiled != kNvrtcSuccess) {
    nvrtcResult log_status = kNvrtcSuccess;
    const std::string log = read_text(program, api_.nvrtcGetProgramLogSize, api_.nvrtcGetProgramLog, log_status);
    return nvrtc_failure(api_, compiled, step, log);
  }
  nvrtcResult ptx_status = kNvrtcSuccess;
  std::string ptx = read_text(program, api_.nvrtcGetPTXSize, api_.nvrtcGetPTX, ptx_status);
  if (ptx_status != kNvrtcSuccess) return nvrtc_failure(api_, ptx_status, step);
  return ptx;
}

Result<std::string> compile_ptx(std::string_view source, std::string_view name) {
  const std::string step = "nvrtc compile " + std::string(name);
  auto nvrtc = kept_nvrtc();
  if (!nvrtc) return with_step(step, nvrtc.error());
  return (*nvrtc)->compile_ptx(source, name, step);
}

}  // namespace quorvel::cuda
