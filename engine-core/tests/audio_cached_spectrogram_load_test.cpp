/*
 * Checks how CachedSpectrogramFrontend::load turns the window and filterbank files into a padded
 * window and sparse filters, and which settings or assets it refuses. The tests start from
 * write_frontend, which writes both files and records their true digests; the refusal tests then
 * spoil a file, a digest or a setting. Errors are compared as whole texts, which also pins down
 * which check speaks first when several things are wrong.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "audio_asset_fixture.h"
#include "quorvel/audio/cached_spectrogram/cached_spectrogram_frontend.h"

namespace quorvel::audio {
namespace {

using testing::float32;
using testing::ScratchDir;
using testing::write_asset;
using testing::write_frontend;

TEST(CachedSpectrogramLoad, CentresTheWindowAndSparsifiesEveryFilter) {
  const ScratchDir scratch;
  // Three rows of five bins, row by row: a zero between two values, nothing but zeros, and one
  // value among negative zeros.
  const std::vector<float> filterbank = {0,     0, 0.5f, 0, 0.25f,  //
                                         0,     0, 0,    0, 0,      //
                                         -0.0f, 3, 0,    0, -0.0f};
  const CachedSpectrogramConfig config = write_frontend(scratch, "", {1, 2, 3}, filterbank, 3);
  const auto frontend = CachedSpectrogramFrontend::load(scratch.path(), config);
  ASSERT_TRUE(frontend) << frontend.error().display();
  // Three values in an n_fft of 8 leave 5 zeros: (8 - 3) / 2 = 2 go in front and the other 3
  // behind.
  EXPECT_EQ(frontend->window(), (std::vector<float>{0, 0, 1, 2, 3, 0, 0, 0}));
  // Each filter pairs its kept values with the column of the first. Row 0 spans columns 2 to 4 and
  // keeps its inner zero, and an empty row starts at 0.
  EXPECT_EQ(frontend->filters(), (std::vector<SparseFilter>{{{0.5f, 0, 0.25f}, 2}, {{}, 0}, {{3}, 1}}));

  // The prefix gives this front-end its own files. A window as long as n_fft gets no padding.
  const CachedSpectrogramConfig full = write_frontend(scratch, "full-", {1, 2, 3, 4, 5, 6, 7, 8}, filterbank, 3);
  const auto whole = CachedSpectrogramFrontend::load(scratch.path(), full);
  ASSERT_TRUE(whole) << whole.error().display();
  EXPECT_EQ(whole->window(), (std::vector<float>{1, 2, 3, 4, 5, 6, 7, 8}));
}

TEST(CachedSpectrogramLoad, SparsifiesRowsFromFirstToLastNonZero) {
  EXPECT_EQ(sparsify_filter(std::vector<float>{0, 0, 0.5f, 0, 0.25f, 0}), (SparseFilter{{0.5f, 0, 0.25f}, 2}));
  // Negative zero counts as zero, so nothing is kept and the result equals a default SparseFilter.
  EXPECT_EQ(sparsify_filter(std::vector<float>{-0.0f, 0, -0.0f}), SparseFilter{});
  // A negative weight is a value like any other: the row starts at column 0 and nothing is
  // trimmed.
  EXPECT_EQ(sparsify_filter(std::vector<float>{-1, 0, 2}), (SparseFilter{{-1, 0, 2}, 0}));
}

TEST(CachedSpectrogramLoad, RefusesBadAssetsWithTheirTexts) {
  constexpr float kInf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* name;
    std::string window_bytes;
    std::string filterbank_bytes;
    std::string expected;  // "{dir}" stands for the scratch directory
  };
  const std::string good_window = float32({1, 2, 3});
  const std::string good_filterbank = float32({0, 1, 0, 0, 0});
  // Each case gets past the checks before its own. Two floats are 8 bytes, which divide by 4, so
  // that window fails only on its count of 2 against 3.
  const std::vector<Case> cases = {
      {"7-byte window", "1234567", good_filterbank,
       "Invalid audio frame ensemble manifest: f32 asset '{dir}/window.bin' byte length 7 is not divisible by 4"},
      {"window count", float32({1, 2}), good_filterbank,
       "Invalid audio frame ensemble manifest: window asset 'window.bin' has 2 values, expected win_length 3"},
      {"filterbank count", good_window, float32({0, 1, 0, 0, 0, 0}),
       "Invalid audio frame ensemble manifest: filterbank asset 'filterbank.bin' has 6 values, expected 1 × 5 = 5"},
      {"non-finite filterbank", good_window, float32({0, kInf, 0, 0, 0}),
       "Invalid audio frame ensemble manifest: cached-spectrogram assets must contain only finite f32 values"},
  };
  for (const Case& test_case : cases) {
    const ScratchDir scratch;
    CachedSpectrogramConfig config = write_frontend(scratch, "", {1, 2, 3}, {0, 1, 0, 0, 0}, 1);
    // The digests are taken again from the spoiled bytes; otherwise load would stop at a hash
    // mismatch and never reach the content checks.
    config.window_sha256 = write_asset(scratch, config.window_file, test_case.window_bytes);
    config.filterbank_sha256 = write_asset(scratch, config.filterbank_file, test_case.filterbank_bytes);
    const auto frontend = CachedSpectrogramFrontend::load(scratch.path(), config);
    ASSERT_FALSE(frontend) << test_case.name;
    std::string expected = test_case.expected;
    // Only the byte-length message holds the placeholder, whose 5 characters are replaced; the
    // other texts stay as they are.
    if (const auto at = expected.find("{dir}"); at != std::string::npos)
      expected.replace(at, 5, scratch.path().string());
    EXPECT_EQ(frontend.error().display(), expected) << test_case.name;
  }
}

TEST(CachedSpectrogramLoad, ChecksBothDigestsBeforeReadingAndNamesTheAsset) {
  const ScratchDir scratch;
  CachedSpectrogramConfig config = write_frontend(scratch, "", {1, 2, 3}, {0, 1, 0, 0, 0}, 1);
  // Kept because window_sha256 is overwritten below, while the later message must still give the
  // file's actual digest.
  const std::string window_digest = config.window_sha256;
  // A window of the wrong size must not be reported before the filterbank's digest.
  config.win_length = 4;
  config.filterbank_sha256 = std::string(64, 'f');
  auto frontend = CachedSpectrogramFrontend::load(scratch.path(), config);
  ASSERT_FALSE(frontend);
  EXPECT_EQ(frontend.error().display(), "Model hash mismatch for 'audio ensemble filterbank asset': expected " +
                                            std::string(64, 'f') + ", actual " +
                                            testing::digest_of(float32({0, 1, 0, 0, 0})));

  // Both digests are now wrong and the window is the one named, so it is checked first. The
  // expected digest is repeated in the case it was given.
  config.window_sha256 = std::string(64, 'A');
  frontend = CachedSpectrogramFrontend::load(scratch.path(), config);
  ASSERT_FALSE(frontend);
  EXPECT_EQ(frontend.error().display(), "Model hash mismatch for 'audio ensemble window asset': expected " +
                                            std::string(64, 'A') + ", actual " + window_digest);

  // The window's wrong digest no longer matters: a file that cannot be opened gives the plain IO
  // error, without the asset's name.
  config.window_file = "missing.bin";
  frontend = CachedSpectrogramFrontend::load(scratch.path(), config);
  ASSERT_FALSE(frontend);
  EXPECT_EQ(frontend.error().display(), "IO error: No such file or directory (os error 2)");
}

TEST(CachedSpectrogramLoad, RefusesAnOverflowingFilterbankSize) {
  const ScratchDir scratch;
  CachedSpectrogramConfig config = write_frontend(scratch, "", {1, 2, 3}, {0, 1, 0, 0, 0}, 1);
  // 2^62 rows of 5 columns make 5 · 2^62, above the 64-bit limit of 4 · 2^62, and would wrap to
  // 2^62. The files and digests are still good, so the refusal comes from the size alone.
  config.filter_rows = std::uint64_t{1} << 62;
  const auto frontend = CachedSpectrogramFrontend::load(scratch.path(), config);
  ASSERT_FALSE(frontend);
  EXPECT_EQ(frontend.error().display(),
            "Invalid audio frame ensemble manifest: filterbank dimensions overflowed usize");
}

}  // namespace
}  // namespace quorvel::audio
