// Counts the candidates a letterbox decoder skips because their box lies
// wholly in the padding, and reports a non-zero count in one debug event
// when the decode ends, whether it succeeded or failed.
#pragma once

#include <cstddef>
#include <string_view>

namespace quorvel::postprocess {

class PaddingOnlyCandidates {
 public:
  explicit PaddingOnlyCandidates(std::string_view method) : method_(method) {}
  ~PaddingOnlyCandidates();
  PaddingOnlyCandidates(const PaddingOnlyCandidates&) = delete;
  PaddingOnlyCandidates& operator=(const PaddingOnlyCandidates&) = delete;

  void count_one() { ++count_; }

 private:
  std::string_view method_;
  std::size_t count_ = 0;
};

}  // namespace quorvel::postprocess
