// The cuBLAS stand-in's product alone, in the shapes of the audio front-ends'
// mel products (bands × bins filterbank, transposed, times bins × frames
// spectra): the wall milliseconds of a product on all the cores the process
// may use, its CPU milliseconds (what one core would pay alone, and what a
// loaded machine hardly stretches) and single-precision GFLOP/s per CPU
// second. A program, never a test. The library is opened by name, so that two builds of the
// stand-in can be compared on the same machine.
//
//   bench_sgemm [library, default libcublas.so.13] [repeats, default 20]
#include <dlfcn.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

using Create = int (*)(void**);
using Sgemm = int (*)(void*, int, int, int, int, int, const float*, const float*, int, const float*, int, const float*,
                      float*, int);

struct Shape {
  const char* name;
  int bands, bins, frames;
};

double now_s(clockid_t clock) {
  timespec now{};
  clock_gettime(clock, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

std::vector<float> filled(std::size_t count, float step) {
  std::vector<float> values(count);
  for (std::size_t index = 0; index < count; ++index) values[index] = static_cast<float>(index % 97) * step;
  return values;
}

}  // namespace

int main(int argc, char** argv) {
  const char* library = argc > 1 ? argv[1] : "libcublas.so.13";
  const int repeats = argc > 2 ? std::atoi(argv[2]) : 20;
  void* opened = dlopen(library, RTLD_NOW);
  if (opened == nullptr) {
    std::fprintf(stderr, "%s\n", dlerror());
    return 1;
  }
  const auto create = reinterpret_cast<Create>(dlsym(opened, "cublasCreate_v2"));
  const auto sgemm = reinterpret_cast<Sgemm>(dlsym(opened, "cublasSgemm_v2"));
  void* handle = nullptr;
  if (create == nullptr || sgemm == nullptr || create(&handle) != 0) {
    std::fprintf(stderr, "%s: no cuBLAS entry points\n", library);
    return 1;
  }
  const Shape shapes[] = {
      {"64 mels, n_fft 512, 16384 frames", 64, 257, 16384},   {"128 mels, n_fft 2048, 4096 frames", 128, 1025, 4096},
      {"128 mels, n_fft 2048, 37 frames", 128, 1025, 37},     {"256 mels, n_fft 8192, 1024 frames", 256, 4097, 1024},
      {"2048 rows, n_fft 65536, 64 frames", 2048, 32769, 64},
  };
  std::printf("%-36s %10s %10s %14s\n", "product", "wall ms", "CPU ms", "GFLOP/CPU-s");
  for (const Shape& shape : shapes) {
    const std::vector<float> filterbank = filled(static_cast<std::size_t>(shape.bands) * shape.bins, 0.01f);
    const std::vector<float> power = filled(static_cast<std::size_t>(shape.bins) * shape.frames, 0.03f);
    std::vector<float> mel(static_cast<std::size_t>(shape.bands) * shape.frames);
    const float one = 1.0f, zero = 0.0f;
    const auto run = [&] {
      return sgemm(handle, 1, 0, shape.bands, shape.frames, shape.bins, &one, filterbank.data(), shape.bins,
                   power.data(), shape.bins, &zero, mel.data(), shape.bands);
    };
    if (run() != 0) {
      std::fprintf(stderr, "%s: the product failed\n", shape.name);
      return 1;
    }
    double best_wall = 1e30, best_cpu = 1e30;
    for (int repeat = 0; repeat < repeats; ++repeat) {
      const double wall = now_s(CLOCK_MONOTONIC), cpu = now_s(CLOCK_PROCESS_CPUTIME_ID);
      run();
      best_wall = std::min(best_wall, now_s(CLOCK_MONOTONIC) - wall);
      best_cpu = std::min(best_cpu, now_s(CLOCK_PROCESS_CPUTIME_ID) - cpu);
    }
    const double flops = 2.0 * shape.bands * shape.bins * static_cast<double>(shape.frames);
    std::printf("%-36s %10.3f %10.3f %14.1f\n", shape.name, best_wall * 1e3, best_cpu * 1e3, flops / best_cpu * 1e-9);
  }
  return 0;
}
