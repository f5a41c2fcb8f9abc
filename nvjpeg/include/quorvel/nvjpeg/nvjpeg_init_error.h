// Why nvJPEG could not be loaded; its text is what the decoder reports inside
// "nvjpeg runtime unavailable: {}".
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace quorvel::nvjpeg_sys {

class NvjpegInitError {
 public:
  // No candidate opened (detail: every "{candidate}: {loader error}" joined
  // with "; "), or the version query itself failed.
  struct LoadFailed {
    std::string detail;
    std::vector<std::string> tried;  // for diagnosis only; the message shows `detail`
    friend bool operator==(const LoadFailed&, const LoadFailed&) = default;
  };
  // The opened library reports another major version.
  struct VersionMismatch {
    std::uint32_t found;
    std::uint32_t required;
    friend bool operator==(const VersionMismatch&, const VersionMismatch&) = default;
  };
  // The opened library lacks an entry point.
  struct MissingSymbol {
    std::string symbol;
    friend bool operator==(const MissingSymbol&, const MissingSymbol&) = default;
  };
  using Reason = std::variant<LoadFailed, VersionMismatch, MissingSymbol>;

  explicit NvjpegInitError(Reason reason) : reason_(std::move(reason)) {}

  const Reason& reason() const { return reason_; }
  std::string display() const;

  friend bool operator==(const NvjpegInitError&, const NvjpegInitError&) = default;

 private:
  Reason reason_;
};

}  // namespace quorvel::nvjpeg_sys
