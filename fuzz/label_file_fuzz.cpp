// Label files in their three formats: the first byte chooses the format, the
// rest is the file.
#include "quorvel/types/manifest/labels.h"
#include "scratch_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using quorvel::LabelFormat;
  if (size == 0) return 0;
  constexpr LabelFormat kFormats[] = {LabelFormat::OnePerLine, LabelFormat::NameIndexCsv, LabelFormat::IndexNameCsv};
  const LabelFormat format = kFormats[data[0] % 3];
  static_cast<void>(quorvel::load_labels(quorvel::fuzzing::scratch_file("labels.txt", data + 1, size - 1), format));
  return 0;
}
