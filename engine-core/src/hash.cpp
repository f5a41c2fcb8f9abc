#include "quorvel/core/hash.h"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <array>
#include <cstddef>
#include <memory>
#include <new>
#include <span>
#include <string>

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

}  // namespace

Result<std::string> hash_file(const std::filesystem::path& path) {
  QUORVEL_TRY(const ReadableFile file, ReadableFile::open(path));

  const DigestContext context(EVP_MD_CTX_new());
  if (!context) throw std::bad_alloc();
  if (EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) return digest_failure("init");

  const auto chunk = std::make_unique<std::array<std::byte, kChunkBytes>>();
  while (true) {
    QUORVEL_TRY(const std::size_t count, file.read_some(*chunk));
    if (count == 0) break;
    if (EVP_DigestUpdate(context.get(), chunk->data(), count) != 1) return digest_failure("update");
  }

  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int digest_size = 0;
  if (EVP_DigestFinal_ex(context.get(), digest.data(), &digest_size) != 1) return digest_failure("final");
  return lowercase_hex(std::span(digest.data(), digest_size));
}

}  // namespace quorvel::hash
