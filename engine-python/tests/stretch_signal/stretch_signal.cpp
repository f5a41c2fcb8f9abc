// A signal in the middle of a long call, for the tests of how soon the call
// hears it; preloaded into a test child (LD_PRELOAD). It wraps functions the
// engine calls once per unit of some stretch of its work: log10f (a decibel
// value), powf (a grey pixel), png_write_row (a PNG row),
// jpeg_write_scanlines (a block of JPEG rows) and zlib's inflate (a piece of
// a PNG's image data read, or of its output).
//
// quorvel_test_signal_at(name, call) arms it: calls of `name` are counted
// from then on, and the `call`-th (from 1; 0: none) raises SIGINT on the
// calling thread and moves the steady clock on by more than a stop scope's
// check interval, as if the signal came just as a check fell due: the
// interrupted call then runs its check at its next ask. The calls after that
// one count the work the call did after the signal
// (quorvel_test_calls_after_signal); quorvel_test_calls() counts them all.
// Calls of the other functions, and all of them before arming, go through
// unchanged.
//
// quorvel_test_signal_at_allocation(bytes) arms it otherwise: the first
// malloc of at least `bytes` (a buffer as large as a recording, reserved as
// its work begins) raises SIGINT the same way, and
// quorvel_test_pages_since_signal() counts the pages of memory the process
// has touched for the first time since (minor page faults): the work done
// after the signal.
#include <dlfcn.h>
#include <png.h>
#include <sys/resource.h>
#include <zlib.h>
// clang-format off
#include <cstdio>  // before jpeglib.h, which uses FILE
#include <jpeglib.h>
// clang-format on

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <ctime>

namespace {

enum class Wrapped { None, Log10f, Powf, PngWriteRow, JpegWriteScanlines, Inflate };

// Written by quorvel_test_signal_at before the call it measures; read by
// the wrapped functions on any thread.
std::atomic<Wrapped> armed{Wrapped::None};
std::atomic<unsigned long> signal_at{0};
std::atomic<unsigned long> calls{0};
// Added to the steady clock: moved on once, by the signal.
std::atomic<long long> clock_offset_ns{0};

// More than a stop scope's check interval (5 ms): the first ask after the
// signal finds its check due. Timed waits that begin later wait this much
// longer, once.
constexpr long long kClockStepNs = 50'000'000;

// The definition the wrapper stands in front of: in the C libraries, or in
// libpng or libjpeg, which the engine's module brings in without adding them
// to the global scope that RTLD_NEXT searches.
template <class Function>
Function next_definition(const char* name, const char* library = nullptr) {
  void* const handle = library == nullptr ? RTLD_NEXT : dlopen(library, RTLD_LAZY | RTLD_NOLOAD);
  return reinterpret_cast<Function>(dlsym(handle, name));
}

void count_call(Wrapped function) {
  if (armed.load(std::memory_order_relaxed) != function) return;
  const unsigned long call = calls.fetch_add(1, std::memory_order_relaxed) + 1;
  if (call != signal_at.load(std::memory_order_relaxed)) return;
  clock_offset_ns.fetch_add(kClockStepNs, std::memory_order_relaxed);
  std::raise(SIGINT);
}

// The least size of the malloc that raises the signal; 0 while unarmed.
std::atomic<std::size_t> signal_from_bytes{0};
// Minor page faults as the signal was raised; -1 before.
std::atomic<long> pages_at_signal{-1};

long pages_touched_so_far() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

}  // namespace

extern "C" void* __libc_malloc(std::size_t size);

extern "C" __attribute__((visibility("default"))) void quorvel_test_signal_at_allocation(std::size_t bytes) {
  pages_at_signal.store(-1, std::memory_order_relaxed);
  signal_from_bytes.store(bytes, std::memory_order_relaxed);
}

extern "C" __attribute__((visibility("default"))) long quorvel_test_pages_since_signal() {
  const long at = pages_at_signal.load(std::memory_order_relaxed);
  return at < 0 ? -1 : pages_touched_so_far() - at;
}

extern "C" __attribute__((visibility("default"))) void* malloc(std::size_t size) {
  const std::size_t threshold = signal_from_bytes.load(std::memory_order_relaxed);
  if (threshold != 0 && size >= threshold && signal_from_bytes.exchange(0, std::memory_order_relaxed) != 0) {
    clock_offset_ns.fetch_add(kClockStepNs, std::memory_order_relaxed);
    pages_at_signal.store(pages_touched_so_far(), std::memory_order_relaxed);
    std::raise(SIGINT);
  }
  return __libc_malloc(size);
}

extern "C" __attribute__((visibility("default"))) int quorvel_test_signal_at(const char* name, unsigned long call) {
  Wrapped function = Wrapped::None;
  if (std::strcmp(name, "log10f") == 0) function = Wrapped::Log10f;
  if (std::strcmp(name, "powf") == 0) function = Wrapped::Powf;
  if (std::strcmp(name, "png_write_row") == 0) function = Wrapped::PngWriteRow;
  if (std::strcmp(name, "jpeg_write_scanlines") == 0) function = Wrapped::JpegWriteScanlines;
  if (std::strcmp(name, "inflate") == 0) function = Wrapped::Inflate;
  if (function == Wrapped::None) return -1;
  calls.store(0, std::memory_order_relaxed);
  signal_at.store(call, std::memory_order_relaxed);
  armed.store(function, std::memory_order_relaxed);
  return 0;
}

extern "C" __attribute__((visibility("default"))) unsigned long quorvel_test_calls() {
  return calls.load(std::memory_order_relaxed);
}

extern "C" __attribute__((visibility("default"))) unsigned long quorvel_test_calls_after_signal() {
  const unsigned long at = signal_at.load(std::memory_order_relaxed);
  const unsigned long made = calls.load(std::memory_order_relaxed);
  return at == 0 || made < at ? 0 : made - at;
}

extern "C" __attribute__((visibility("default"))) float log10f(float value) {
  static const auto next = next_definition<float (*)(float)>("log10f");
  count_call(Wrapped::Log10f);
  return next(value);
}

extern "C" __attribute__((visibility("default"))) float powf(float base, float exponent) {
  static const auto next = next_definition<float (*)(float, float)>("powf");
  count_call(Wrapped::Powf);
  return next(base, exponent);
}

extern "C" __attribute__((visibility("default"))) void png_write_row(png_structrp png, png_const_bytep row) {
  static const auto next = next_definition<void (*)(png_structrp, png_const_bytep)>("png_write_row", "libpng16.so.16");
  count_call(Wrapped::PngWriteRow);
  next(png, row);
}

extern "C" __attribute__((visibility("default"))) JDIMENSION jpeg_write_scanlines(j_compress_ptr info, JSAMPARRAY rows,
                                                                                  JDIMENSION count) {
  static const auto next =
      next_definition<JDIMENSION (*)(j_compress_ptr, JSAMPARRAY, JDIMENSION)>("jpeg_write_scanlines", "libjpeg.so.62");
  count_call(Wrapped::JpegWriteScanlines);
  return next(info, rows, count);
}

extern "C" __attribute__((visibility("default"))) int inflate(z_streamp stream, int flush) {
  static const auto next = next_definition<int (*)(z_streamp, int)>("inflate", "libz.so.1");
  count_call(Wrapped::Inflate);
  return next(stream, flush);
}

// The steady clock, moved on by the signal (libstdc++ reads CLOCK_MONOTONIC).
std::chrono::steady_clock::time_point std::chrono::steady_clock::now() noexcept {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return time_point(std::chrono::nanoseconds(std::chrono::seconds(now.tv_sec)) + std::chrono::nanoseconds(now.tv_nsec) +
                    std::chrono::nanoseconds(clock_offset_ns.load(std::memory_order_relaxed)));
}
