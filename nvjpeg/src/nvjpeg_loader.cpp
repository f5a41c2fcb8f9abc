/*
 * Builds the list of candidates, tries them in turn with dlopen, and completes the first that
 * opens by resolving its entry points and checking its version. There is no falling back after
 * that: a missing symbol or a wrong version is the outcome even if candidates remain.
 * OpenedLibrary owns the handle until the checks have passed, so a refused library is closed.
 */
#include "quorvel/nvjpeg/nvjpeg_loader.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstdlib>
#include <system_error>
#include <utility>

#include "quorvel/cores/thread_local_blocks.h"
#include "quorvel/lifetime/immortal.h"
#include "quorvel/types/utf8.h"

namespace quorvel::nvjpeg_sys::dynamic {
namespace {

// A library opened by the loader, closed unless it becomes the loaded library.
class OpenedLibrary {
 public:
  explicit OpenedLibrary(void* handle) : handle_(handle) {}
  // A copy would close the same handle twice.
  OpenedLibrary(const OpenedLibrary&) = delete;
  OpenedLibrary& operator=(const OpenedLibrary&) = delete;
  ~OpenedLibrary() {
    if (handle_ != nullptr) dlclose(handle_);
  }

  void* get() const { return handle_; }
  // Gives up ownership: the null left behind makes the destructor skip dlclose.
  void* keep_open() { return std::exchange(handle_, nullptr); }

 private:
  void* handle_;
};

// dlerror() clears the message it returns, so call this once, straight after the failed dlopen.
std::string loader_error() {
  const char* text = dlerror();
  return text != nullptr ? text : "unknown dynamic loader error";
}

// Function is deduced from the slot, so the cast takes the signature declared in nvjpeg_api.h;
// dlsym cannot check it against the library.
template <class Function>
bool resolve(void* library, const char* symbol, Function& slot) {
  slot = reinterpret_cast<Function>(dlsym(library, symbol));
  return slot != nullptr;
}

NvjpegInitError missing(const char* symbol) { return NvjpegInitError(NvjpegInitError::MissingSymbol{symbol}); }

// Everything after a candidate opened: entry points in order, then the version.
NvjpegOutcome complete(OpenedLibrary opened, const std::string& candidate) {
  NvjpegLib lib{};
  void* library = opened.get();
  if (!resolve(library, "nvjpegCreateSimple", lib.nvjpegCreateSimple)) return missing("nvjpegCreateSimple");
  if (!resolve(library, "nvjpegJpegStateCreate", lib.nvjpegJpegStateCreate)) return missing("nvjpegJpegStateCreate");
  if (!resolve(library, "nvjpegGetImageInfo", lib.nvjpegGetImageInfo)) return missing("nvjpegGetImageInfo");
  if (!resolve(library, "nvjpegDecode", lib.nvjpegDecode)) return missing("nvjpegDecode");
  if (!resolve(library, "nvjpegJpegStateDestroy", lib.nvjpegJpegStateDestroy)) {
    return missing("nvjpegJpegStateDestroy");
  }
  if (!resolve(library, "nvjpegDestroy", lib.nvjpegDestroy)) return missing("nvjpegDestroy");
  auto get_property = load_symbol(library);
  if (auto* error = std::get_if<NvjpegInitError>(&get_property)) return std::move(*error);
  lib.nvjpegGetProperty = std::get<nvjpegGetPropertyFn>(get_property);

  // Comes after the symbols, so a library that lacks one is reported as MissingSymbol whatever its
  // version.
  if (auto mismatch = NvjpegLib::validate_major_version(lib.nvjpegGetProperty, candidate)) return std::move(*mismatch);
  // No failure can follow, so ownership passes to the outcome; closing the library now would leave
  // the pointers in lib dangling.
  lib.library = opened.keep_open();
  // Kept for the process, so every engine thread may claim its thread-local storage up front.
  cores::claim_in_every_thread(reinterpret_cast<const void*>(lib.nvjpegDecode));
  return lib;
}

}  // namespace

// NVIDIA's soname for CUDA 12 comes first, then the unversioned development
// link, then toolkits installed side by side under /usr/local (cuda, cuda-12.x),
// which are often missing from the loader's search path.
std::vector<std::string> nvjpeg_candidates(const char* override_path, const std::filesystem::path& search_root) {
  if (override_path != nullptr && override_path[0] != '\0') return {override_path};

  std::vector<std::filesystem::path> toolkit_libraries;
  std::error_code error;
  // The error_code overloads keep a missing or unreadable root from throwing: the loop ends and
  // what was found so far is kept.
  for (std::filesystem::directory_iterator entry(search_root, error), end; !error && entry != end;
       entry.increment(error)) {
    if (!lossy_utf8(entry->path().filename().native()).starts_with("cuda")) continue;
    std::filesystem::path library = entry->path() / "lib64" / "libnvjpeg.so.12";
    // Separate from `error`, so a toolkit without the library is skipped instead of ending the
    // loop.
    std::error_code status_error;
    if (std::filesystem::is_regular_file(library, status_error)) toolkit_libraries.push_back(std::move(library));
  }
  // Directory order is unspecified; sorting makes the choice repeatable. It compares text, so
  // cuda-12.10 comes before cuda-12.2.
  std::sort(toolkit_libraries.begin(), toolkit_libraries.end());

  std::vector<std::string> candidates = {"libnvjpeg.so.12", "libnvjpeg.so"};
  for (const auto& library : toolkit_libraries) candidates.push_back(library.native());
  return candidates;
}

std::variant<nvjpegGetPropertyFn, NvjpegInitError> load_symbol(void* library) {
  nvjpegGetPropertyFn get_property = nullptr;
  if (!resolve(library, "nvjpegGetProperty", get_property)) return missing("nvjpegGetProperty");
  return get_property;
}

NvjpegOutcome load_nvjpeg() {
  const std::vector<std::string> candidates =
      nvjpeg_candidates(std::getenv("QUORVEL_ENGINE_NVJPEG_LIBRARY_PATH"), "/usr/local");
  std::vector<std::string> tried;
  std::string detail;
  for (const std::string& candidate : candidates) {
    tried.push_back(lossy_utf8(candidate));
    // Opens the candidate's original bytes; the lossy form is only for the error, so a path that
    // is not valid UTF-8 can still be loaded.
    void* handle = dlopen(candidate.c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (handle != nullptr) return complete(OpenedLibrary(handle), candidate);
    if (!detail.empty()) detail += "; ";
    detail += lossy_utf8(candidate) + ": " + loader_error();
  }
  return NvjpegInitError(NvjpegInitError::LoadFailed{std::move(detail), std::move(tried)});
}

const NvjpegOutcome& nvjpeg() {
  // The language runs this initialiser once, even with concurrent callers. A failed load is stored
  // as an ordinary value, so it too completes the initialisation.
  static const Immortal<NvjpegOutcome> cell(load_nvjpeg());
  return *cell;
}

}  // namespace quorvel::nvjpeg_sys::dynamic
