// Test support for manifest files: a temporary directory that removes itself,
// and text edits that derive a fixture one change away from a valid one.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "quorvel/types/error.h"

namespace quorvel {

// Failed comparisons show the error's message.
inline void PrintTo(const QuorvelEngineError& error, std::ostream* out) { *out << error.display(); }

}  // namespace quorvel

namespace quorvel::testing {

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quorvel-manifest-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

  std::filesystem::path write(const std::string& name, std::string_view bytes) const {
    const std::filesystem::path file = path_ / name;
    std::ofstream(file, std::ios::binary) << bytes;
    return file;
  }

 private:
  std::filesystem::path path_;
};

// Replace the first occurrence of `from` by `to`; an empty `from` appends `to`.
struct TextEdit {
  std::string from;
  std::string to;
};

inline std::string edited(std::string text, const std::vector<TextEdit>& edits) {
  for (const TextEdit& edit : edits) {
    if (edit.from.empty()) {
      text += edit.to;
      continue;
    }
    const std::size_t at = text.find(edit.from);
    EXPECT_NE(at, std::string::npos) << "fixture has no '" << edit.from << "'";
    if (at != std::string::npos) text.replace(at, edit.from.size(), edit.to);
  }
  return text;
}

}  // namespace quorvel::testing
