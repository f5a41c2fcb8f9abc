/*
 * Checks how a label text becomes a list of names, and when a label file on disk is accepted. The
 * parser is fed strings directly, while the loader reads files written into a scratch directory
 * and is given the digest that write_asset returned. The loader tests rest on the parser's rules,
 * since the expected count is compared with the labels left after splitting and skipping. Refusals
 * are compared as whole messages, which fixes their wording and their order.
 */
#include "quorvel/audio/ensemble/ensemble_labels.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "audio_asset_fixture.h"

namespace quorvel::audio {
namespace {

using testing::ScratchDir;
using testing::write_asset;

// A line is dropped only if it is empty before trimming, so "   " survives as an empty label while
// "\r\n" alone vanishes with its line ending. A carriage return at the end of the text has no line
// feed to pair with, so it counts as a line and is then trimmed to "".
TEST(EnsembleLabels, SplitsSkipsAndTrimsLines) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"line feeds with an empty line", "bird\n\ncat\n", {"bird", "cat"}},
      {"carriage returns, last line unended", "bird\r\ncat", {"bird", "cat"}},
      {"spaces around a name", "  bird \n", {"bird"}},
      {"a line of spaces is an empty label", "bird\n   \ncat\n", {"bird", "", "cat"}},
      {"a lone carriage return line is skipped", "bird\r\n\r\ncat\r\n", {"bird", "cat"}},
      {"an unended carriage return is a line", "bird\n\r", {"bird", ""}},
      {"Unicode white space is trimmed", "\u3000owl\u00a0\n", {"owl"}},
      {"inner spaces stay", "great tit\n", {"great tit"}},
      {"duplicates stay", "a\na\n", {"a", "a"}},
      {"empty text", "", {}},
  };
  for (const Case& test_case : cases) {
    EXPECT_EQ(parse_ensemble_labels(test_case.text), test_case.expected) << test_case.name;
  }
}

TEST(EnsembleLabels, LoadsLabelsWhoseDigestAndCountMatch) {
  const ScratchDir scratch;
  const std::string digest = write_asset(scratch, "sub/labels.txt", "bird\r\n\r\n cat \r\n");
  // The count of 2 is the number of parsed labels, not of the three lines in the file, because the
  // blank middle line is skipped.
  const auto labels = load_labels_with_hash(scratch.path(), "sub/labels.txt", digest, 2);
  ASSERT_TRUE(labels) << labels.error().display();
  EXPECT_EQ(*labels, (std::vector<std::string>{"bird", "cat"}));
}

TEST(EnsembleLabels, RefusesInDigestThenContentOrder) {
  const ScratchDir scratch;
  const std::string three = write_asset(scratch, "three.txt", "a\nb\nc\n");
  // The byte 0xe9 followed by a line feed is an incomplete UTF-8 sequence. Its true digest is
  // passed below, so the refusal can come only from reading the content.
  const std::string not_utf8 = write_asset(scratch, "latin1.txt", "caf\xe9\n");
  std::string upper = three;
  for (char& character : upper) character = static_cast<char>(std::toupper(static_cast<unsigned char>(character)));
  struct Case {
    const char* name;
    std::string file;
    std::string digest;
    std::uint64_t count;
    std::string expected;
  };
  // clang-format off
  const std::vector<Case> cases = {
      {"count", "three.txt", three, 2, "Invalid audio frame ensemble manifest: label file 'three.txt' has 3 labels, "
                                       "expected 2"},
      {"digest before count", "three.txt", std::string(64, '0'), 2,
       "Model hash mismatch for 'audio ensemble labels 'three.txt'': expected " + std::string(64, '0') +
           ", actual " + three},
      {"upper-case digest never matches", "three.txt", upper, 3,
       "Model hash mismatch for 'audio ensemble labels 'three.txt'': expected " + upper + ", actual " + three},
      {"missing file", "absent.txt", three, 3, "IO error: No such file or directory (os error 2)"},
      {"not UTF-8", "latin1.txt", not_utf8, 1, "IO error: stream did not contain valid UTF-8"},
  };
  // clang-format on
  for (const Case& test_case : cases) {
    const auto labels = load_labels_with_hash(scratch.path(), test_case.file, test_case.digest, test_case.count);
    ASSERT_FALSE(labels) << test_case.name;
    EXPECT_EQ(labels.error().display(), test_case.expected) << test_case.name;
  }
}

}  // namespace
}  // namespace quorvel::audio
