// pipeline.toml: reading and validation.
#include "quorvel/types/manifest/pipeline_manifest.h"
#include "scratch_file.h"

// The result is discarded because a refused manifest is a normal outcome for arbitrary bytes.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static_cast<void>(quorvel::load_pipeline_manifest(quorvel::fuzzing::scratch_file("pipeline.toml", data, size)));
  return 0;
}
