// The memory one recording takes through the cached spectrogram front-end:
// whatever its channel count and channel selection, a call's peak stays
// within one converted channel of the same recording in mono (plus a small
// allowance), since channels are read and converted a block of time at a time
// and never held at the file's rate.
#include <malloc.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "audio_asset_fixture.h"
#include "file_tree_support.h"
#include "quorvel/audio/cached_spectrogram/cached_spectrogram_frontend.h"
#include "scratch_dir.h"
#include "wav_builder.h"

namespace quorvel::audio {
namespace {

// Seconds of every recording: a 16 kHz channel of them is 3.84 MB, a
// 44.1 kHz one at the file's rate 10.6 MB.
constexpr std::uint32_t kSeconds = 60;

// What a call may take beyond the mono case and one converted channel: the
// few compared seconds of "lower_spectrogram_energy", the threads' scratch and
// the allocator's slack. The blocks themselves are the same size for one
// channel or many.
constexpr std::uint64_t kAllowanceBytes = std::uint64_t{4} << 20;

// A field of /proc/self/status in bytes ("VmRSS", "VmHWM").
std::uint64_t status_bytes(const std::string& field) {
  std::ifstream status("/proc/self/status");
  std::string key;
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(field + ":", 0) == 0) return std::stoull(line.substr(field.size() + 1)) * 1024;
  }
  return 0;
}

// The resident bytes `call` adds at its peak, measured in a child process:
// the free heap inherited from the parent is given back first (memory reused
// from it would not count, its pages being resident already), allocations of
// 1 MiB or more are mapped apart so that freed buffers leave the resident
// size at once, and the peak is reset just before the call. The child
// reports the figure, or the call's error.
std::string peak_bytes_of_call_in_child(const std::function<Result<void>()>& call) {
  return testing::text_from_child([&]() -> std::string {
    ::mallopt(M_MMAP_THRESHOLD, 1 << 20);
    ::malloc_trim(0);
    std::ofstream("/proc/self/clear_refs") << "5";
    const std::uint64_t before = status_bytes("VmRSS");
    const Result<void> done = call();
    if (!done) return done.error().display();
    return std::to_string(status_bytes("VmHWM") - before);
  });
}

// Deterministic 16-bit noise, each channel its own.
std::string pcm16_noise(std::size_t samples, std::uint32_t seed) {
  std::string data(samples * 2, '\0');
  std::uint32_t state = seed;
  for (char& byte : data) {
    state = state * 1664525u + 1013904223u;
    byte = static_cast<char>(state >> 24);
  }
  return data;
}

struct Case {
  std::uint32_t file_rate;
  std::uint16_t channels;
  ChannelSelection selection;
  std::uint32_t target_rate;
};

std::string name_of(const Case& c) {
  return std::to_string(c.file_rate) + " Hz x " + std::to_string(c.channels) + ", " +
         (c.selection == ChannelSelection::Average ? "average" : "lower_spectrogram_energy") + ", to " +
         std::to_string(c.target_rate) + " Hz";
}

class ChannelMemoryTest : public ::testing::Test {
 protected:
  // The peak `c` takes in one prepare call, or the child's failure.
  std::string peak_of(const Case& c) {
    const std::filesystem::path wav = scratch_.write(
        name_of(c) + ".wav", testing::wav_file({.channels = c.channels, .sample_rate = c.file_rate},
                                               pcm16_noise(std::size_t{c.channels} * c.file_rate * kSeconds, 11)));
    CachedSpectrogramConfig config = testing::write_frontend(scratch_, "", {1, 1, 1, 1}, {0, 1, 0.5f, 0.25f, 0}, 1);
    // A spectrogram column every 64 samples in chunks of 30 s: small beside
    // the signal, the same for every channel count.
    config.sample_rate = c.target_rate;
    config.hop_length = 64;
    config.chunk_samples = 30 * c.target_rate;
    config.chunk_columns = config.chunk_samples / config.hop_length + 1;
    config.channel_selection = c.selection;
    config.channel_check_seconds = 10.0f;
    auto frontend = CachedSpectrogramFrontend::load(scratch_.path(), config);
    if (!frontend) return frontend.error().display();
    const std::string peak = peak_bytes_of_call_in_child([&]() -> Result<void> {
      QUORVEL_TRY(const PreparedSpectrogram prepared, frontend->prepare(wav));
      static_cast<void>(prepared);
      return ok();
    });
    std::filesystem::remove(wav);
    return peak;
  }

  testing::ScratchDir scratch_;
};

TEST_F(ChannelMemoryTest, ACallPeaksWithinOneConvertedChannelOfTheMonoCase) {
  const Case cases[] = {
      {48000, 2, ChannelSelection::LowerSpectrogramEnergy, 16000}, {48000, 2, ChannelSelection::Average, 16000},
      {48000, 2, ChannelSelection::LowerSpectrogramEnergy, 11025}, {44100, 8, ChannelSelection::Average, 16000},
      {44100, 8, ChannelSelection::LowerSpectrogramEnergy, 22050}, {22050, 6, ChannelSelection::Average, 22050},
  };
  std::map<std::tuple<std::uint32_t, ChannelSelection, std::uint32_t>, std::uint64_t> mono_peaks;
  for (const Case& c : cases) {
    SCOPED_TRACE(name_of(c));
    const auto mono_key = std::tuple(c.file_rate, c.selection, c.target_rate);
    if (!mono_peaks.contains(mono_key)) {
      const std::string mono = peak_of({c.file_rate, 1, c.selection, c.target_rate});
      ASSERT_TRUE(!mono.empty() && std::isdigit(static_cast<unsigned char>(mono.front()))) << mono;
      mono_peaks[mono_key] = std::stoull(mono);
    }
    const std::string peak = peak_of(c);
    ASSERT_TRUE(!peak.empty() && std::isdigit(static_cast<unsigned char>(peak.front()))) << peak;
    const std::uint64_t channel_bytes = std::uint64_t{c.target_rate} * kSeconds * sizeof(float);
    EXPECT_LE(std::stoull(peak), mono_peaks[mono_key] + channel_bytes + kAllowanceBytes)
        << "mono peak " << mono_peaks[mono_key] << ", one converted channel " << channel_bytes;
  }
}

}  // namespace
}  // namespace quorvel::audio
