// The mel-spectrogram classifier's session, fed in place from a device buffer
// at an element offset.
#include <gtest/gtest.h>

#include "audio_test_support.h"

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "quorvel/gpu/audio/ort_io.h"

namespace quorvel::audio {
namespace {

// Checks the arithmetic that places a chunk inside a larger element buffer, then the session that
// reads such a chunk in place. The first test calls checked_audio_chunk_end alone with plain
// numbers; the others load a session from a model path under kFixtures, using the fixture's
// context and stream. Offsets and lengths count float elements, not bytes, and a range that does
// not fit comes back as an error.
const std::filesystem::path kFixtures = QUORVEL_FIXTURES_DIR;

TEST(AudioChunkEndTest, RangeChecksComeInOrder) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    std::uint64_t offset, batch, n_mels, time_steps, buffer_len;
    std::string expected;  // the end in decimal, or the error's text
  };
  // The end is offset + batch * n_mels * time_steps and may equal the buffer length: 0 + 2 * 2 * 3
  // = 12 passes for 12 elements, while offset 1 gives 13 and fails. 65536 * 65536 * 2^32 is 2^64,
  // which would wrap to 0 and pass as an empty chunk if the product were not checked before the
  // bound.
  const std::vector<Case> cases{
      {0, 2, 2, 3, 12, "12"},
      {6, 1, 2, 3, 20, "12"},
      {1, 2, 2, 3, 12,
       "ONNX Runtime error: audio chunk offset OOB: offset=1, batch=2, n_mels=2, time_steps=3, mel_d.len()=12"},
      {0, kMax, 2, 1, 12,
       "ONNX Runtime error: audio chunk element count overflow: batch=18446744073709551615, n_mels=2, time_steps=1"},
      {0, 1 << 16, 1 << 16, std::uint64_t{1} << 32, 12,
       "ONNX Runtime error: audio chunk element count overflow: batch=65536, n_mels=65536, time_steps=4294967296"},
      {kMax, 1, 1, 1, 12, "ONNX Runtime error: audio chunk offset overflow: offset=18446744073709551615, chunk_len=1"},
  };
  for (const Case& test_case : cases) {
    SCOPED_TRACE(test_case.expected);
    const auto end = checked_audio_chunk_end(test_case.offset, test_case.batch, test_case.n_mels, test_case.time_steps,
                                             test_case.buffer_len);
    EXPECT_EQ(end ? std::to_string(*end) : end.error().display(), test_case.expected);
  }
}

using AudioOrtIoTest = testing::AudioGpuTest;

TEST_F(AudioOrtIoTest, RunsTheAddressedSegmentsInPlaceAndReadsTheFirstOutput) {
  auto session = AudioOrtSession::load(context_, stream_, kFixtures / "audio_flatten.onnx");
  ASSERT_TRUE(session) << session.error().display();
  // Three slabs of n_mels 2 × 3 frames and one spare value: the buffer is
  // larger than any chunk, as a grown workspace is.
  std::vector<float> values(19);
  // Every element differs, and halves are exact in float, so a run from a wrong offset cannot
  // match by chance.
  for (std::size_t index = 0; index < values.size(); ++index) values[index] = static_cast<float>(index) * 0.5f;
  const auto mel = cuda::clone_htod<float>(*stream_, values, "upload").value();

  auto all = (*session)->run_iobinding_at_offset(mel, 0, 3, 2, 3);
  ASSERT_TRUE(all) << all.error().display();
  EXPECT_EQ(*all, std::vector<float>(values.begin(), values.begin() + 18));
  // Offset 6 skips one slab of 2 * 3 elements, so the chunk covers elements 6 to 11.
  auto middle = (*session)->run_iobinding_at_offset(mel, 6, 1, 2, 3);
  ASSERT_TRUE(middle) << middle.error().display();
  EXPECT_EQ(*middle, std::vector<float>(values.begin() + 6, values.begin() + 12));
  // 8 + 2 * 2 * 3 = 20, one past the 19 elements.
  auto beyond = (*session)->run_iobinding_at_offset(mel, 8, 2, 2, 3);
  ASSERT_FALSE(beyond);
  EXPECT_EQ(beyond.error().display(),
            "ONNX Runtime error: audio chunk offset OOB: offset=8, batch=2, n_mels=2, time_steps=3, mel_d.len()=19");
}

TEST_F(AudioOrtIoTest, MissingModelFailsAtTheCommit) {
  const std::filesystem::path missing = kFixtures / "no_such_audio_model.onnx";
  auto session = AudioOrtSession::load(context_, stream_, missing);
  ASSERT_FALSE(session);
  // Only the prefix is compared, since the runtime's own message follows it.
  EXPECT_TRUE(
      session.error().display().starts_with("ONNX Runtime error: commit session from '" + missing.string() + "': "))
      << session.error().display();
}

}  // namespace
}  // namespace quorvel::audio
