// ensemble.toml: reading and validation of an audio frame ensemble.
#include "quorvel/types/audio_ensemble/loader.h"
#include "scratch_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static_cast<void>(quorvel::load_audio_ensemble_manifest(quorvel::fuzzing::scratch_file("ensemble.toml", data, size)));
  return 0;
}
