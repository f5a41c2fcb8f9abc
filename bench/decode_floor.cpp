// The floor of a list of JPEGs on this machine: what libjpeg-turbo alone
// takes to read and decode them, with the engine's settings (RGB, accurate
// integer IDCT), on one core and with one process per core the process may
// run on, each decoding every file. Nothing of the engine is used.
// Usage: decode_floor <folder of JPEGs> [rounds]
#include <sys/wait.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "jpeg_files.h"
#include "quorvel/cores/usable_cores.h"

namespace {

namespace fs = std::filesystem;
using quorvel::bench::jpeg_files;
using Clock = std::chrono::steady_clock;

// Reads and decodes one file into buffers kept from call to call, as the
// engine keeps its own. False when the file cannot be read or decoded.
class Decoder {
 public:
  Decoder() : handle_(tjInitDecompress()) {}
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;
  ~Decoder() { tjDestroy(handle_); }

  bool decode(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    bytes_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    const auto* data = reinterpret_cast<const unsigned char*>(bytes_.data());
    int width = 0;
    int height = 0;
    int subsampling = 0;
    int colorspace = 0;
    if (tjDecompressHeader3(handle_, data, bytes_.size(), &width, &height, &subsampling, &colorspace) != 0) {
      return false;
    }
    pixels_.resize(static_cast<std::size_t>(width) * height * 3);
    return tjDecompress2(handle_, data, bytes_.size(), pixels_.data(), width, 0, height, TJPF_RGB,
                         TJFLAG_ACCURATEDCT) == 0;
  }

 private:
  tjhandle handle_;
  std::vector<char> bytes_;
  std::vector<unsigned char> pixels_;
};

bool decode_all(const std::vector<fs::path>& files, int rounds) {
  Decoder decoder;
  for (int round = 0; round < rounds; ++round) {
    for (const fs::path& file : files) {
      if (!decoder.decode(file)) {
        std::fprintf(stderr, "cannot decode %s\n", file.c_str());
        return false;
      }
    }
  }
  return true;
}

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Wall milliseconds for `processes` processes that each decode every file
// `rounds` times, started together; a negative value when one failed.
double all_processes_ms(const std::vector<fs::path>& files, int rounds, std::size_t processes) {
  int start_pipe[2];
  if (pipe(start_pipe) != 0) return -1;
  std::vector<pid_t> children;
  for (std::size_t index = 0; index < processes; ++index) {
    const pid_t child = fork();
    if (child == 0) {
      close(start_pipe[1]);
      char ignored = 0;
      // Blocks until the parent closes its end: every child starts at once.
      [[maybe_unused]] const ssize_t read_bytes = read(start_pipe[0], &ignored, 1);
      std::_Exit(decode_all(files, rounds) ? 0 : 1);
    }
    if (child < 0) return -1;
    children.push_back(child);
  }
  close(start_pipe[0]);
  const Clock::time_point start = Clock::now();
  close(start_pipe[1]);
  bool all_decoded = true;
  for (const pid_t child : children) {
    int status = 0;
    waitpid(child, &status, 0);
    all_decoded = all_decoded && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  const double elapsed = ms_since(start);
  return all_decoded ? elapsed : -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: %s <folder of JPEGs> [rounds]\n", argv[0]);
    return 2;
  }
  const std::vector<fs::path> files = jpeg_files(argv[1]);
  const int rounds = argc == 3 ? std::atoi(argv[2]) : 2;
  if (files.empty() || rounds < 1) {
    std::fprintf(stderr, "no JPEGs in %s, or no rounds\n", argv[1]);
    return 2;
  }
  // One warm pass, so that every file is in the page cache.
  if (!decode_all(files, 1)) return 1;
  const Clock::time_point start = Clock::now();
  if (!decode_all(files, rounds)) return 1;
  const double one_core = ms_since(start) / static_cast<double>(files.size() * rounds);
  const std::size_t processes = quorvel::cores::usable_cores();
  const double all_ms = all_processes_ms(files, rounds, processes);
  if (all_ms < 0) return 1;
  const double floor = all_ms / static_cast<double>(files.size() * rounds * processes);
  std::printf("libjpeg-turbo decode of %zu JPEGs in %s, read and decoded %d times:\n", files.size(),
              fs::path(argv[1]).filename().c_str(), rounds);
  std::printf("    one core                          %9.2f ms per image\n", one_core);
  std::printf("    floor: %2zu processes, one per core %9.2f ms per image\n", processes, floor);
  return 0;
}
