#include "quorvel/core/hash.h"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "quorvel/types/readable_file.h"

namespace quorvel::hash {
namespace {

constexpr std::size_t kChunkBytes = 64 * 1024;

struct DigestContextDeleter {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using DigestContext = std::unique_ptr<EVP_MD_CTX, DigestContextDeleter>;

// libcrypto fails SHA-256 steps only when it cannot allocate or its provider is
// broken; report its own reason rather than a digest of nothing.
QuorvelEngineError digest_failure(const char* step) {
  std::array<char, 256> reason{};
  ERR_error_string_n(ERR_get_error(), reason.data(), reason.size());
  return QuorvelEngineError::io(std::string("SHA-256 ") + step + " failed: " + reason.data());
}

// A file that gives more bytes than the length it reported when opened (one
// under /proc reports 0): the read's bound was that length, no limit of ours.
QuorvelEngineError longer_than_reported(std::uint64_t reported) {
  return QuorvelEngineError::io("the file gives more than the " + std::to_string(reported) +
                                " bytes its length reported when it was opened");
}

std::string lowercase_hex(std::span<const unsigned char> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (const unsigned char byte : bytes) {
    text.push_back(kDigits[byte >> 4]);
    text.push_back(kDigits[byte & 0x0f]);
  }
  return text;
}

// Feeds bytes to one SHA-256 computation.
class Sha256 {
 public:
  static Result<Sha256> start() {
    DigestContext context(EVP_MD_CTX_new());
    if (!context) throw std::bad_alloc();
    if (EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) return digest_failure("init");
    return Sha256(std::move(context));
  }

  Result<void> update(const void* bytes, std::size_t count) {
    if (EVP_DigestUpdate(context_.get(), bytes, count) != 1) return digest_failure("update");
    return ok();
  }

  Result<std::string> finish() {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int digest_size = 0;
    if (EVP_DigestFinal_ex(context_.get(), digest.data(), &digest_size) != 1) return digest_failure("final");
    return lowercase_hex(std::span(digest.data(), digest_size));
  }

 private:
  explicit Sha256(DigestContext context) : context_(std::move(context)) {}

  DigestContext context_;
};

}  // namespace

Result<std::string> hash_file(const std::filesystem::path& path) {
  QUORVEL_TRY(const ReadableFile file, ReadableFile::open(path));
  // A file that gives more than it reported (one under /proc that reports no
  // length and never ends, one still being written) has no one digest.
  QUORVEL_TRY(const std::uint64_t reported, file.size());
  QUORVEL_TRY(Sha256 digest, Sha256::start());
  const auto chunk = std::make_unique<std::array<std::byte, kChunkBytes>>();
  std::uint64_t consumed = 0;
  while (true) {
    const Result<std::size_t> read = file.read_some_within(reported, consumed, *chunk);
    if (!read && read.error() == larger_than_limit(reported)) return longer_than_reported(reported);
    QUORVEL_TRY(const std::size_t count, read);
    if (count == 0) break;
    if (auto fed = digest.update(chunk->data(), count); !fed) return std::move(fed).error();
    consumed += count;
  }
  return digest.finish();
}

Result<std::string> hash_bytes(std::string_view bytes) {
  QUORVEL_TRY(Sha256 digest, Sha256::start());
  if (auto fed = digest.update(bytes.data(), bytes.size()); !fed) return std::move(fed).error();
  return digest.finish();
}

}  // namespace quorvel::hash
