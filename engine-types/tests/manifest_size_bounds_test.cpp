// The size bounds of manifest.toml and ensemble.toml: the extremes no model
// can use refused when the manifest is loaded, each naming its key, value and
// bound, and the values at each bound still loading.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "audio_ensemble/manifest_text.h"
#include "audio_ensemble_fixture.h"
#include "manifest_fixtures.h"
#include "manifest_test_support.h"
#include "quorvel/types/manifest/manifest_loader.h"

namespace quorvel {
namespace {

using testing::TempDir;
using testing::TextEdit;

// One set of edits against a valid model manifest. The edits run in order and each replaces the
// first match alone, so a later edit works on the text the earlier ones left.
struct ModelCase {
  const char* label;
  const char* base;
  std::vector<TextEdit> edits;
  std::optional<std::string> refusal;  // none: the manifest loads
};

// Stops right before the tile size, so that a case can append its own pair of sides and a
// tile_overlap line. The cases wrap it in std::string because + can't join a char pointer and a
// literal.
constexpr const char* kTiled = "strategy = \"tiled\"\ntile_size = ";

// A case either loads, or is refused with exactly `refusal` as the error `refused` makes.
template <typename Loaded, typename MakeError>
void expect_outcome(const Result<Loaded>& loaded, const std::optional<std::string>& refusal, MakeError refused) {
  if (!refusal) {
    // The streamed error() is evaluated only when the expectation fails, which is when there is an
    // error to show.
    EXPECT_TRUE(loaded.has_value()) << loaded.error().display();
    return;
  }
  // ADD_FAILURE records the failure without leaving the function, so the return below keeps
  // error() from being read on a result that loaded.
  if (loaded.has_value()) {
    ADD_FAILURE() << "loaded; expected: " << *refusal;
    return;
  }
  // Compares the whole error, so a refusal with the wrong key, number or bound fails just as a
  // missing one does. On a mismatch, PrintTo from the test support header prints both messages.
  EXPECT_EQ(loaded.error(), refused(*refusal));
}

// Bounds on single values and bounds on products are tested side by side. A product case has to
// keep its factors within their own bounds, or a different refusal could come first: spec_height
// 2048 and model_time_frames 1048573 both pass alone (2048 and 1048576 are allowed), and their
// product 2147477504 is what gets refused.
TEST(ManifestSizeBounds, ModelManifestSizesAreRefusedAboveTheirBounds) {
  // The overlap bound follows the smaller tile side: [8192, 512] allows 512 / 2 = 256, so 257 is
  // refused, while [8192, 8192] allows 4096. For [2, 2] with overlap 1 the overlap is exactly
  // half, so the side below 32 is what the refusal names.
  const char* const det = testing::kDetectorManifest;
  // For the segment length, 16384 Hz × 1024 s is exactly 16777216 samples and loads. Lengthening
  // the segment to 1024.0001 s gives the 16777218 in the refusal, which is why the sample rate is
  // first moved from 16000 to a power of two.
  const char* const mel = testing::kMelManifest;
  // The frames_per_window cases raise sample_rate and window_samples together, so the window still
  // lasts three seconds: 96000 / 32000 before and 3000000 / 1000000 after. The new window also
  // stays below the bound of 16777216 samples.
  const char* const raw = testing::kMultiLabelManifest;
  // With spec_height 2048 and 100 time frames, one class takes 204800 values: 1310 classes make
  // 268288000 and load, 1311 make 268492800 and are refused. A million classes at the original
  // height of 128 make 12800000000, which doesn't fit in 32 bits, so the product must be formed in
  // a wider type for the message to come out right.
  const char* const pcen = testing::kEventManifest;
  // Shared start of two refusals. Frames are counted without padding: 66 s at 16000 Hz is 1056000
  // samples, and with n_fft 512 and hop 1 that gives 1056000 - 512 + 1 = 1055489 frames, times 257
  // bins = 271260673. In the mel rows case n_fft is 2, so 2048 rows outweigh 2 bins: 143999 × 2048
  // = 294909952.
  const std::string segment_values = "one segment's spectrogram frames × the larger of n_fft / 2 + 1 and its rows";
  // The cases that load matter as much as the refusals: n_mels 2048 loading next to 2049 being
  // refused pins the comparison as inclusive. A new bound needs both sides here.
  const ModelCase cases[] = {
      {"n_fft at the bound", mel, {{"n_fft = 512", "n_fft = 65536"}}, std::nullopt},
      {"n_fft above", mel, {{"n_fft = 512", "n_fft = 131072"}}, "n_fft (131072) must be <= 65536"},
      {"n_fft 2^26", mel, {{"n_fft = 512", "n_fft = 67108864"}}, "n_fft (67108864) must be <= 65536"},
      {"n_mels at the bound", mel, {{"n_mels = 64", "n_mels = 2048"}}, std::nullopt},
      {"n_mels above", mel, {{"n_mels = 64", "n_mels = 2049"}}, "n_mels (2049) must be <= 2048"},
      {"n_mels a million", mel, {{"n_mels = 64", "n_mels = 1000000"}}, "n_mels (1000000) must be <= 2048"},
      {"hop at the bound", mel, {{"hop_length = 160", "hop_length = 65536"}}, std::nullopt},
      {"hop above", mel, {{"hop_length = 160", "hop_length = 65537"}}, "hop_length (65537) must be <= 65536"},
      {"sample rate at the bound", mel, {{"sample_rate = 16000", "sample_rate = 1000000"}}, std::nullopt},
      {"sample rate above",
       mel,
       {{"sample_rate = 16000", "sample_rate = 1000001"}},
       "sample_rate (1000001) must be <= 1000000"},
      {"segment samples at the bound",
       mel,
       {{"sample_rate = 16000", "sample_rate = 16384"}, {"segment_duration_s = 3.0", "segment_duration_s = 1024.0"}},
       std::nullopt},
      {"segment samples above",
       mel,
       {{"sample_rate = 16000", "sample_rate = 16384"}, {"segment_duration_s = 3.0", "segment_duration_s = 1024.0001"}},
       "segment_duration_s × sample_rate (16777218) must be <= 16777216"},
      {"segment spectrogram within",
       mel,
       {{"hop_length = 160", "hop_length = 1"}, {"segment_duration_s = 3.0", "segment_duration_s = 65.0"}},
       std::nullopt},
      {"segment mel rows above",
       mel,
       {{"n_fft = 512", "n_fft = 2"},
        {"fmax = 8000", "fmax = 1"},
        {"fmin = 50", "fmin = 0"},
        {"hop_length = 160", "hop_length = 1"},
        {"n_mels = 64", "n_mels = 2048"},
        {"segment_duration_s = 3.0", "segment_duration_s = 9.0"}},
       segment_values + " (294909952) must be <= 268435456"},
      {"segment spectrogram above",
       mel,
       {{"hop_length = 160", "hop_length = 1"}, {"segment_duration_s = 3.0", "segment_duration_s = 66.0"}},
       segment_values + " (271260673) must be <= 268435456"},
      {"window samples above",
       raw,
       {{"window_samples = 96000", "window_samples = 16777217"}},
       "window_samples (16777217) must be <= 16777216"},
      {"multi-label frames at the bound",
       raw,
       {{"sample_rate = 32000", "sample_rate = 1000000"},
        {"window_samples = 96000", "window_samples = 3000000"},
        {"max_classes = 3", "max_classes = 3\nframes_per_window = 1048576"}},
       std::nullopt},
      {"multi-label frames above",
       raw,
       {{"sample_rate = 32000", "sample_rate = 1000000"},
        {"window_samples = 96000", "window_samples = 3000000"},
        {"max_classes = 3", "max_classes = 3\nframes_per_window = 1048577"}},
       "frames_per_window (1048577) must be <= 1048576"},
      {"spec_height above", pcen, {{"spec_height = 128", "spec_height = 2049"}}, "spec_height (2049) must be <= 2048"},
      {"model_time_frames above",
       pcen,
       {{"model_time_frames = 100", "model_time_frames = 1048577"}},
       "model_time_frames (1048577) must be <= 1048576"},
      {"PCEN resized spectrogram within", pcen, {{"spec_height = 128", "spec_height = 2048"}}, std::nullopt},
      {"PCEN resized spectrogram above",
       pcen,
       {{"spec_height = 128", "spec_height = 2048"}, {"model_time_frames = 100", "model_time_frames = 1048573"}},
       "spec_height × model_time_frames (2147477504) must be <= 268435456"},
      {"event class map within",
       pcen,
       {{"spec_height = 128", "spec_height = 2048"}, {"max_classes = 2", "max_classes = 1310"}},
       std::nullopt},
      {"event class map above",
       pcen,
       {{"spec_height = 128", "spec_height = 2048"}, {"max_classes = 2", "max_classes = 1311"}},
       "max_classes × spec_height × model_time_frames (268492800) must be <= 268435456"},
      {"event class map of a million classes",
       pcen,
       {{"max_classes = 2", "max_classes = 1000000"}},
       "max_classes × spec_height × model_time_frames (12800000000) must be <= 268435456"},
      {"input side at the bound", det, {{"[640, 640]", "[8192, 8192]"}}, std::nullopt},
      {"input width above", det, {{"[640, 640]", "[8193, 640]"}}, "input_size side (8193) must be <= 8192"},
      {"input height above", det, {{"[640, 640]", "[640, 8193]"}}, "input_size side (8193) must be <= 8192"},
      {"input 100000 a side", det, {{"[640, 640]", "[100000, 100000]"}}, "input_size side (100000) must be <= 8192"},
      {"tile at the bound",
       det,
       {{"strategy = \"single\"", std::string(kTiled) + "[8192, 512]\ntile_overlap = 64"}},
       std::nullopt},
      {"tile above",
       det,
       {{"strategy = \"single\"", std::string(kTiled) + "[8193, 512]\ntile_overlap = 64"}},
       "tile_size side (8193) must be <= 8192"},
      {"tile overlap at half the smaller side",
       det,
       {{"strategy = \"single\"", std::string(kTiled) + "[8192, 512]\ntile_overlap = 256"}},
       std::nullopt},
      {"tile overlap past half the smaller side",
       det,
       {{"strategy = \"single\"", std::string(kTiled) + "[8192, 512]\ntile_overlap = 257"}},
       "tile_overlap (257) must be <= 256"},
      {"tile at the least side",
       det,
       {{"strategy = \"single\"", std::string(kTiled) + "[32, 8192]\ntile_overlap = 16"}},
       std::nullopt},
      {"tile below the least side",
       det,
       {{"strategy = \"single\"", std::string(kTiled) + "[8192, 31]\ntile_overlap = 0"}},
       "tile_size side (31) must be >= 32"},
      {"tile of two pixels",
       det,
       {{"strategy = \"single\"", std::string(kTiled) + "[2, 2]\ntile_overlap = 1"}},
       "tile_size side (2) must be >= 32"},
      {"tile stride of one pixel",
       det,
       {{"strategy = \"single\"", std::string(kTiled) + "[8192, 8192]\ntile_overlap = 8191"}},
       "tile_overlap (8191) must be <= 4096"},
      {"resize_crop resize above",
       testing::kClassifierManifest,
       {{"\"resize\"", "\"resize_crop\"\nresize_size = [256, 9000]"}},
       "resize_size side (9000) must be <= 8192"},
  };
  for (const ModelCase& test_case : cases) {
    // The failures are raised inside expect_outcome, at the same few lines for the whole table, so
    // the label is what tells which case broke.
    SCOPED_TRACE(test_case.label);
    // Declared inside the loop, so the cases don't share a manifest file and the directory is
    // removed before the next case starts.
    const TempDir dir;
    // edited() fails the test when a fixture lacks the text to replace. Without that, a case
    // expected to load could pass on the unedited manifest.
    const Result<ModelManifest> loaded =
        load_manifest(dir.write("manifest.toml", testing::edited(test_case.base, test_case.edits)));
    expect_outcome(loaded, test_case.refusal, QuorvelEngineError::invalid_manifest);
  }
}

// Like ModelCase but without a base, since the cases all start from the one valid ensemble. An
// edit names a table header and the key line to set in it.
struct EnsembleCase {
  const char* label;
  std::vector<testing::LineEdit> edits;
  std::optional<std::string> refusal;
};

// The first two cases change filter_columns and chunk_samples along with n_fft, keeping
// filter_columns at n_fft / 2 + 1: 65536 goes with 32769, and 131072 with 65537. That leaves the
// n_fft bound as the thing being tested.
TEST(ManifestSizeBounds, EnsembleSizesAreRefusedAboveTheirBounds) {
  // One window holds 38400 values in the valid ensemble, so a batch of 6990 makes 268416000 and
  // loads, while 6991 makes 268454400 and is refused.
  const std::string batch = "[ensemble].inference_batch_size × frontend.filter_rows × frontend.window_columns";
  // The rate per second is a whole number: 2048 × 32000 / 62 is reported as 1057032, and with hop
  // 63 it falls to about 1040254 and loads. The frame batch cases use 20000 classes because 50 ×
  // 20000 = 1000000 stays within the frame grid bound of 1048576, so the batch product 100 × 150 ×
  // 20000 is the one refused.
  const EnsembleCase cases[] = {
      {"n_fft at the bound",
       {{"[frontend]", "n_fft = 65536"},
        {"[frontend]", "filter_columns = 32769"},
        {"[frontend]", "chunk_samples = 65536"}},
       std::nullopt},
      {"n_fft above",
       {{"[frontend]", "n_fft = 131072"},
        {"[frontend]", "filter_columns = 65537"},
        {"[frontend]", "chunk_samples = 131072"}},
       "frontend.n_fft (131072) must be <= 65536"},
      {"filter rows above", {{"[frontend]", "filter_rows = 2049"}}, "frontend.filter_rows (2049) must be <= 2048"},
      {"sample rate above",
       {{"[frontend]", "sample_rate = 1000001"}},
       "frontend.sample_rate (1000001) must be <= 1000000"},
      {"chunk samples above",
       {{"[frontend]", "chunk_samples = 16777217"}},
       "frontend.chunk_samples (16777217) must be <= 16777216"},
      {"window columns above",
       {{"[frontend]", "window_columns = 1048577"}},
       "frontend.window_columns (1048577) must be <= 1048576"},
      {"chunk spectrogram above",
       {{"[frontend]", "chunk_columns = 1048576"}},
       "frontend.chunk_columns × the larger of filter_columns and filter_rows (269484032) must be <= 268435456"},
      {"chunk rows above",
       {{"[frontend]", "chunk_columns = 131073"}, {"[frontend]", "filter_rows = 2048"}},
       "frontend.chunk_columns × the larger of filter_columns and filter_rows (268437504) must be <= 268435456"},
      {"spectrogram a second within",
       {{"[frontend]", "filter_rows = 2048"}, {"[frontend]", "hop_length = 63"}},
       std::nullopt},
      {"spectrogram a second above",
       {{"[frontend]", "filter_rows = 2048"}, {"[frontend]", "hop_length = 62"}},
       "frontend.filter_rows × sample_rate / hop_length (1057032) must be <= 1048576"},
      {"auxiliary spectrogram a second above",
       {{"[auxiliary.frontend]", "filter_rows = 2048"}, {"[auxiliary.frontend]", "hop_length = 31"}},
       "auxiliary.frontend.filter_rows × sample_rate / hop_length (1057032) must be <= 1048576"},
      {"window batch at the bound", {{"[ensemble]", "inference_batch_size = 6990"}}, std::nullopt},
      {"window batch above",
       {{"[ensemble]", "inference_batch_size = 6991"}},
       batch + " (268454400) must be <= 268435456"},
      {"frame grid at the bound", {{"[ensemble]", "class_count = 20971"}}, std::nullopt},
      {"frame grid above",
       {{"[ensemble]", "class_count = 20972"}},
       "[ensemble].frame_rate_hz × [ensemble].class_count (1048600) must be <= 1048576"},
      {"frame batch above",
       {{"[ensemble]", "class_count = 20000"}, {"[ensemble]", "inference_batch_size = 100"}},
       "[ensemble].inference_batch_size × [ensemble].frames_per_window × [ensemble].class_count (300000000) must be "
       "<= 268435456"},
      {"auxiliary frame grid above",
       {{"[auxiliary]", "class_count = 20972"}},
       "auxiliary frame_rate_hz × auxiliary class_count (1048600) must be <= 1048576"},
      {"auxiliary frame batch above",
       {{"[auxiliary]", "class_count = 20000"}, {"[ensemble]", "inference_batch_size = 135"}},
       "[ensemble].inference_batch_size × auxiliary frames_per_window × auxiliary class_count (270000000) must be "
       "<= 268435456"},
  };
  for (const EnsembleCase& test_case : cases) {
    SCOPED_TRACE(test_case.label);
    // Ensemble manifests are parsed straight from the rendered text, so no temporary directory is
    // needed here.
    const Result<AudioEnsembleManifest> loaded = audio_ensemble::audio_ensemble_manifest_from_text(
        testing::render(testing::valid_ensemble_with(test_case.edits)));
    expect_outcome(loaded, test_case.refusal, QuorvelEngineError::invalid_audio_ensemble_manifest);
  }
}

}  // namespace
}  // namespace quorvel
