#include "quorvel/core/hash.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "scratch_dir.h"
#include "stop_at_ask.h"

namespace quorvel::hash {
namespace {

using testing::ScratchDir;

// The digest `sha256sum` reports for the file: an implementation independent of ours.
std::string sha256sum_of(const std::filesystem::path& file) {
  const std::string command = "sha256sum '" + file.string() + "'";
  const std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
  if (!pipe) return "popen failed";
  std::array<char, 65> digest{};
  if (std::fread(digest.data(), 1, 64, pipe.get()) != 64) return "short sha256sum output";
  return digest.data();
}

struct KnownAnswer {
  std::string name;
  std::string contents;
  std::string digest;
};

TEST(HashFileTest, ReproducesPublishedSha256VectorsFromFilesAndBytes) {
  const std::vector<KnownAnswer> cases = {
      {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"two-blocks", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      // One million "a": many 64 KiB chunks and a partial last one.
      {"million-a", std::string(1'000'000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  const ScratchDir scratch;
  for (const KnownAnswer& answer : cases) {
    const Result<std::string> digest = hash_file(scratch.write(answer.name, answer.contents));
    ASSERT_TRUE(digest.has_value()) << answer.name << ": " << digest.error().display();
    EXPECT_EQ(*digest, answer.digest) << answer.name;
    const Result<std::string> in_memory = hash_bytes(answer.contents);
    ASSERT_TRUE(in_memory.has_value()) << answer.name << ": " << in_memory.error().display();
    EXPECT_EQ(*in_memory, answer.digest) << answer.name << " in memory";
  }
}

TEST(HashFileTest, MatchesSha256sumAroundChunkBoundaries) {
  const ScratchDir scratch;
  for (const std::size_t size :
       {std::size_t{65'535}, std::size_t{65'536}, std::size_t{65'537}, std::size_t{131'072}, std::size_t{200'003}}) {
    std::string contents(size, '\0');
    for (std::size_t index = 0; index < size; ++index) contents[index] = static_cast<char>((index * 131 + 7) % 251);
    const std::filesystem::path file = scratch.write("bytes-" + std::to_string(size), contents);
    const Result<std::string> digest = hash_file(file);
    ASSERT_TRUE(digest.has_value()) << size << ": " << digest.error().display();
    EXPECT_EQ(*digest, sha256sum_of(file)) << size << " bytes";
  }
}

struct IoFailure {
  std::string name;
  std::filesystem::path path;
  std::string expected_message;
};

TEST(HashFileTest, ReportsOpenAndReadFailuresAsIoErrors) {
  const ScratchDir scratch;
  const std::filesystem::path fifo = scratch.path() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::vector<IoFailure> cases = {
      {"missing file", scratch.path() / "absent.onnx", "IO error: No such file or directory (os error 2)"},
      {"directory", scratch.path(), "IO error: Is a directory (os error 21)"},
      {"FIFO without a writer", fifo, "IO error: not a regular file"},
      // Reports a length of 0, then gives 8 bytes for every page of the
      // address space: read no further than it reported.
      {"file that gives more than it reported", "/proc/self/pagemap",
       "IO error: the file gives more than the 0 bytes its length reported when it was opened"},
  };
  for (const IoFailure& failure : cases) {
    const Result<std::string> digest = hash_file(failure.path);
    ASSERT_FALSE(digest.has_value()) << failure.name;
    EXPECT_EQ(digest.error().kind(), ErrorKind::Io) << failure.name;
    EXPECT_EQ(digest.error().display(), failure.expected_message) << failure.name;
  }
}

// A large file is hashed a chunk between two asks of the stop scope: a stop
// asked while it is read ends the hashing there, the asks after it never
// made.
TEST(HashFileTest, HearsAStopBetweenChunks) {
  const ScratchDir scratch;
  const std::filesystem::path file = scratch.write("eight-chunks", std::string(8 * 65'536, 'q'));
  for (const std::size_t stop_at : {std::size_t{1}, std::size_t{4}}) {
    const testing::ScopedStopAtAsk scope(stop_at);
    const Result<std::string> digest = hash_file(file);
    ASSERT_FALSE(digest.has_value()) << stop_at;
    EXPECT_EQ(digest.error(), stopped_error()) << stop_at;
    EXPECT_EQ(scope.asks(), stop_at);
  }
  const testing::ScopedStopAtAsk never(std::nullopt);
  EXPECT_EQ(hash_file(file).value(), sha256sum_of(file));
  // The asks keep coming, one before every chunk at least.
  EXPECT_GE(never.asks(), 8U);
}

}  // namespace
}  // namespace quorvel::hash
