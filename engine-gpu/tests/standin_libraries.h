// Whether a test ran on the CPU stand-ins of the platform libraries or on the
// real ones, told from the file the dynamic loader opened (the engine itself
// never knows). Results the stand-ins give bit for bit, whatever the batch
// shape, may differ in the last bits on a GPU, where the libraries choose
// their kernels by shape.
#pragma once

#include <dlfcn.h>
#include <link.h>

#include <filesystem>
#include <initializer_list>
#include <system_error>

namespace quorvel::testing {

// True when the library loaded under the first of `sonames` that is loaded
// is a file of the stand-in folder; false when none is loaded. Call it after
// the engine has opened the library.
inline bool loaded_from_standin(std::initializer_list<const char*> sonames) {
  for (const char* soname : sonames) {
    void* handle = dlopen(soname, RTLD_LAZY | RTLD_LOCAL | RTLD_NOLOAD);
    if (handle == nullptr) continue;
    const link_map* loaded = nullptr;
    const bool found = dlinfo(handle, RTLD_DI_LINKMAP, &loaded) == 0;
    const std::filesystem::path name = found ? loaded->l_name : "";
    dlclose(handle);
    std::error_code file_error;
    std::error_code standin_error;
    const std::filesystem::path file = std::filesystem::canonical(name, file_error);
    const std::filesystem::path standin = std::filesystem::canonical(QUORVEL_STANDIN_DIR, standin_error);
    return found && !file_error && !standin_error && file.parent_path() == standin;
  }
  return false;
}

// cuFFT and cuBLAS as the engine opens them: the stand-ins transform and
// multiply column by column, so a column's result does not depend on how
// many columns run beside it.
inline bool fft_and_gemm_from_standin() {
  return loaded_from_standin({"libcufft.so.12", "libcufft.so.11"}) &&
         loaded_from_standin({"libcublas.so.13", "libcublas.so.12"});
}

}  // namespace quorvel::testing
