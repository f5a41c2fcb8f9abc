// libpng reports errors by longjmp: its error callback records the message and
// jumps back to `run_guarded`, whose frames between setjmp and libpng hold no
// objects with destructors. libpng allocates through our functions, which
// note the size of an allocation that fails.
#pragma once

#include <png.h>

#include <array>
#include <csetjmp>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace quorvel::image {

// Where libpng's error callback leaves its message before it jumps back.
struct PngFailure {
  std::array<char, 256> message{};
  // The size of the allocation libpng could not have, if one failed.
  std::optional<std::uint64_t> unallocated_bytes;
};

// The error callback; libpng's error pointer must be the PngFailure.
inline void record_error_and_jump(png_structp png, png_const_charp message) {
  auto* failure = static_cast<PngFailure*>(png_get_error_ptr(png));
  std::strncpy(failure->message.data(), message, failure->message.size() - 1);
  png_longjmp(png, 1);
}

// Warnings (unknown ancillary chunks, odd gamma values) stop nothing.
inline void ignore_warning(png_structp, png_const_charp) {}

// libpng's allocations; the memory pointer is the PngFailure.
inline png_voidp allocate_noting_failure(png_structp png, png_alloc_size_t bytes) {
  png_voidp allocated = std::malloc(bytes);
  if (allocated == nullptr) static_cast<PngFailure*>(png_get_mem_ptr(png))->unallocated_bytes = bytes;
  return allocated;
}

inline void free_allocation(png_structp, png_voidp allocated) { std::free(allocated); }

enum class PngDirection { Read, Write };

// Owns a libpng read or write structure and its info structure.
template <PngDirection Direction>
class PngStructs {
 public:
  explicit PngStructs(PngFailure& failure)
      : png_(create(failure)), info_(png_ ? png_create_info_struct(png_) : nullptr) {}
  PngStructs(const PngStructs&) = delete;
  PngStructs& operator=(const PngStructs&) = delete;
  ~PngStructs() {
    png_structpp png = png_ ? &png_ : nullptr;
    png_infopp info = info_ ? &info_ : nullptr;
    if constexpr (Direction == PngDirection::Read) {
      png_destroy_read_struct(png, info, nullptr);
    } else {
      png_destroy_write_struct(png, info);
    }
  }

  bool created() const { return png_ != nullptr && info_ != nullptr; }
  png_structp png() const { return png_; }
  png_infop info() const { return info_; }

 private:
  static png_structp create(PngFailure& failure) {
    if constexpr (Direction == PngDirection::Read) {
      return png_create_read_struct_2(PNG_LIBPNG_VER_STRING, &failure, record_error_and_jump, ignore_warning, &failure,
                                      allocate_noting_failure, free_allocation);
    } else {
      return png_create_write_struct_2(PNG_LIBPNG_VER_STRING, &failure, record_error_and_jump, ignore_warning, &failure,
                                       allocate_noting_failure, free_allocation);
    }
  }

  png_structp png_;
  png_infop info_;
};

// Runs `step`; false when libpng reported an error inside it.
template <class Step>
bool run_guarded(png_structp png, const Step& step) {
  if (setjmp(png_jmpbuf(png))) return false;
  step();
  return true;
}

}  // namespace quorvel::image
