// Reports the nvJPEG cell's outcome on stdout, one line per look, so that tests
// can observe process-wide loading in a fresh process with its own environment.
//   nvjpeg_probe load                     the outcome
//   nvjpeg_probe forward                  "status N" of nvjpegCreateSimple called first, then the outcome
//   nvjpeg_probe load-twice TARGET LINK   the outcome, then after linking LINK to TARGET, the outcome again
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "quorvel/nvjpeg/nvjpeg_forwarding.h"
#include "quorvel/nvjpeg/nvjpeg_loader.h"

namespace {

using namespace quorvel::nvjpeg_sys;

std::string outcome() {
  const auto& cell = dynamic::nvjpeg();
  if (const auto* error = std::get_if<NvjpegInitError>(&cell)) return error->display();
  return "loaded";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "load") == 0) {
    std::printf("%s\n", outcome().c_str());
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "forward") == 0) {
    nvjpegHandle_t handle = nullptr;
    const nvjpegStatus_t status = nvjpegCreateSimple(&handle);
    std::printf("status %d\n%s\n", status, outcome().c_str());
    if (handle != nullptr) nvjpegDestroy(handle);
    return 0;
  }
  if (argc == 4 && std::strcmp(argv[1], "load-twice") == 0) {
    std::printf("%s\n", outcome().c_str());
    if (symlink(argv[2], argv[3]) != 0) return 2;
    std::printf("%s\n", outcome().c_str());
    return 0;
  }
  std::fprintf(stderr, "usage: nvjpeg_probe load | forward | load-twice TARGET LINK\n");
  return 2;
}
