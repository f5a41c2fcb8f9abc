// libjpeg reports a fatal error by calling a handler that must not return.
// The trap is that handler for a compressor or a decompressor: it records
// the library's message and longjmps back to `run`, whose steps call libjpeg
// alone and hold no objects with destructors. Warnings are ignored.
#pragma once

// clang-format off
#include <cstdio>  // before jpeglib.h, which uses FILE
#include <jpeglib.h>
// clang-format on
#include <jerror.h>

#include <array>
#include <csetjmp>
#include <string>

namespace quorvel::image {

class LibjpegErrorTrap {
 public:
  LibjpegErrorTrap() {
    jpeg_std_error(&manager_);
    manager_.owner = this;
    manager_.error_exit = error_exit;
    manager_.emit_message = ignore_message;
    manager_.output_message = output_nothing;
  }
  LibjpegErrorTrap(const LibjpegErrorTrap&) = delete;
  LibjpegErrorTrap& operator=(const LibjpegErrorTrap&) = delete;

  // For the `err` field of the library's struct, before its create call.
  jpeg_error_mgr* manager() { return &manager_; }

  // Runs `step` (libjpeg calls only); false when it ended early.
  template <class Step>
  bool run(const Step& step) {
    if (setjmp(jump_) != 0) return false;
    step();
    return true;
  }

  // Ends the running step early: `run` returns false.
  [[noreturn]] void end_step() { std::longjmp(jump_, 1); }

  // After a step ended by the library's error.
  bool ran_out_of_memory() const { return manager_.msg_code == JERR_OUT_OF_MEMORY; }
  std::string message() const { return std::string(message_.data()); }

 private:
  struct Manager : jpeg_error_mgr {
    LibjpegErrorTrap* owner = nullptr;
  };

  static void error_exit(j_common_ptr common) {
    LibjpegErrorTrap& self = *static_cast<Manager*>(common->err)->owner;
    (*common->err->format_message)(common, self.message_.data());
    self.end_step();
  }
  static void ignore_message(j_common_ptr, int) {}
  static void output_nothing(j_common_ptr) {}

  Manager manager_{};
  std::jmp_buf jump_{};
  std::array<char, JMSG_LENGTH_MAX> message_{};
};

}  // namespace quorvel::image
