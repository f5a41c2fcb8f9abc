// manifest.toml: reading, validation and the derived model kind.
#include "quorvel/types/manifest/manifest_loader.h"
#include "scratch_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static_cast<void>(quorvel::load_manifest(quorvel::fuzzing::scratch_file("manifest.toml", data, size)));
  return 0;
}
