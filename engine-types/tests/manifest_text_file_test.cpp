// Manifest and label files are read whole up to a limit; a file over it is
// refused naming itself, since a model names several such files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "manifest_test_support.h"
#include "quorvel/types/audio_ensemble/loader.h"
#include "quorvel/types/manifest/labels.h"
#include "quorvel/types/manifest/manifest_loader.h"
#include "quorvel/types/manifest/pipeline_manifest.h"
#include "quorvel/types/path_text.h"

namespace quorvel {
namespace {

using testing::TempDir;

template <class T>
std::string outcome(const Result<T>& result) {
  return result ? std::string("<read>") : result.error().display();
}

TEST(TextFileLimit, AFileOverTheLimitIsRefusedNamingIt) {
  const TempDir dir;
  // One byte over 256 MiB, without a block on disk.
  const std::filesystem::path large = dir.write("large.toml", "");
  ASSERT_EQ(::truncate(large.c_str(), (off_t{256} << 20) + 1), 0);
  struct Reader {
    const char* name;
    std::function<std::string()> outcome;
  };
  const std::vector<Reader> readers = {
      {"model manifest", [&] { return outcome(load_manifest(large)); }},
      {"pipeline manifest", [&] { return outcome(load_pipeline_manifest(large)); }},
      {"audio ensemble manifest", [&] { return outcome(load_audio_ensemble_manifest(large)); }},
      {"label file", [&] { return outcome(load_labels(large, LabelFormat::OnePerLine)); }},
  };
  const std::string expected =
      "IO error: failed to read '" + path_display(large) + "': the file is larger than the limit of 268435456 bytes";
  for (const Reader& reader : readers) EXPECT_EQ(reader.outcome(), expected) << reader.name;
}

}  // namespace
}  // namespace quorvel
