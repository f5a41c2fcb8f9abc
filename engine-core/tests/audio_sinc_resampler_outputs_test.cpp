// The windowed-sinc resampler's output, bit for bit, over a table of rate
// pairs, lengths and signal kinds: each output against the chunk-by-chunk
// oracle (chunked_sinc_oracle.h), so that a change of summation order, a
// skipped term or a special case that moves one output by one ulp is named
// by its index and both values. The oracle shares the tabulated sinc and the
// cubic weights with the resampler; the SHA-256 digests of the outputs, taken
// from the first resampler before either existed apart, pin those too.
#include <bit>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "audio_test_support.h"
#include "chunked_sinc_oracle.h"
#include "converted_channels.h"
#include "quorvel/audio/sinc_resampler.h"
#include "quorvel/core/hash.h"
#include "scratch_dir.h"
#include "wav_builder.h"
#include "whole_channel_sinc.h"

namespace quorvel::audio {
namespace {

using testing::failure_text;

enum class Signal {
  Noise,     // white noise in [-1, 1)
  Sparse,    // zeros and negative zeros, with one burst of noise in the middle
  Loud,      // noise near the largest float, so that sums overflow
  LoudTail,  // noise, near the largest float in its last third only
};

// Deterministic noise from an xorshift generator, exact in any build.
std::vector<float> make_signal(Signal kind, std::size_t length, std::uint32_t seed) {
  std::vector<float> samples(length);
  std::uint32_t state = seed;
  for (std::size_t index = 0; index < length; ++index) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    const float noise = static_cast<float>(static_cast<std::int32_t>(state)) * 0x1p-31f;
    switch (kind) {
      case Signal::Noise: samples[index] = noise; break;
      case Signal::Loud: samples[index] = noise * 3.0e38f; break;
      case Signal::LoudTail: samples[index] = index < length / 3 * 2 ? noise : noise * 3.0e38f; break;
      case Signal::Sparse: {
        const bool burst = index >= length / 3 && index < length / 3 + 1 + length / 5;
        samples[index] = burst ? noise : (index % 3 == 0 ? -0.0f : 0.0f);
        break;
      }
    }
  }
  return samples;
}

std::string digest_of(const std::vector<std::vector<float>>& channels) {
  std::string bytes;
  for (const std::vector<float>& channel : channels) {
    for (const float value : channel) {
      const auto bits = std::bit_cast<std::uint32_t>(value);
      for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<char>((bits >> shift) & 0xFF));
    }
  }
  return hash::hash_bytes(bytes).value();
}

// Every output of `actual` equals the oracle's, bit for bit.
void expect_oracle_outputs(std::span<const float> input, std::uint32_t from, std::uint32_t to,
                           const std::vector<float>& actual) {
  const std::vector<float> expected = testing::ChunkedSincOracle(from, to).convert(input);
  ASSERT_EQ(actual.size(), expected.size());
  std::size_t differing = 0;
  for (std::size_t index = 0; index < actual.size(); ++index) {
    if (std::bit_cast<std::uint32_t>(actual[index]) == std::bit_cast<std::uint32_t>(expected[index])) continue;
    if (++differing <= 3) {
      ADD_FAILURE() << "output " << index << " is " << actual[index] << ", the oracle's " << expected[index];
    }
  }
  EXPECT_EQ(differing, 0u) << "outputs that differ from the oracle's";
}

struct MonoCase {
  std::uint32_t from, to;
  std::size_t length;
  Signal signal;
  std::size_t expected_length;
  const char* digest;
};

// clang-format off
const MonoCase kMonoCases[] = {
    // below one chunk, exactly one, one past, many chunks
    {48000, 16000, 1, Signal::Noise, 0, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {48000, 16000, 700, Signal::Noise, 233, "d2fe9211ae865c1a03552da82cf3663c78eee2a310e84d1ecb007958073da5d3"},
    {48000, 16000, 1024, Signal::Noise, 341, "48f5e25e47f72d11ee36090cd7e26caef62c3cb40a23f489b2d5945ed267c8a7"},
    {48000, 16000, 1025, Signal::Noise, 342, "d4552cb081769ca841787435a6a84a8c5470bfe15aa18a9f0d66f624234f73c4"},
    {48000, 16000, 100000, Signal::Noise, 33333, "4e72811d1e8d72e77aee605f2d36b2e4d0cd9c21299a49206ad49e45493d90a3"},
    {48000, 16000, 30000, Signal::Sparse, 10000, "4bb3ef0250fe97443481104885ba3f0ab605164880b1965053e9a650d077e5b8"},
    {48000, 16000, 5000, Signal::Loud, 1667, "3159e0ad20d6313933c1ef33894ef15de3b9f0ad6f79bfdc27d56c7483d4e4be"},
    {44100, 16000, 3, Signal::Noise, 1, "df3f619804a92fdb4057192dc43dd748ea778adc52bc498ce80524c014b81119"},
    {44100, 16000, 1000, Signal::Noise, 363, "1295a69b31b85e70477104f2ed9dec226c8e7d434d3f26a9027ef2bbd7ac3038"},
    {44100, 16000, 1024, Signal::Noise, 372, "e6dc98a7b38e5ffa73cbfedb54d33c54e3537ba9d3d4cf5fa59890aa84ec9bf5"},
    {44100, 16000, 100000, Signal::Noise, 36281, "b634a863c8f732ef68cac7c32acfcef140e9b5a8316d1794aeb92f2e19fc5d69"},
    {44100, 16000, 30000, Signal::Sparse, 10884, "46a51dae51b5f1647f48194f2b1d2017d9d22e3c187aeb91cd980e4c612ce227"},
    {44100, 16000, 5000, Signal::Loud, 1814, "49bfcf60cb8dafccd02e319ad84715c29fcf85e98076a75febfb2e7e2798765a"},
    {22050, 16000, 1000, Signal::Noise, 726, "853df32726490528d258920ebe064798f33638e80ebaf5833ed2432658f5999f"},
    {22050, 16000, 1024, Signal::Noise, 743, "00a9270fe3a42fb470d838ab74eca5a529b35a21d68672e61384ee84f1303643"},
    {22050, 16000, 50000, Signal::Noise, 36281, "4d1279e9fa41136fd6ee3aeeaf79a3b4044c6542019fa34298fe865c669602b2"},
    {8000, 16000, 1, Signal::Noise, 2, "fafb5759fe0010ac39f3330eea65e4007708de50bac875ac5e6061b40672ec25"},
    {8000, 16000, 1000, Signal::Noise, 2000, "0ff164e111148b7eb30777a7be4f40deaf90b61c33f2594748c3947a560b6789"},
    {8000, 16000, 1024, Signal::Noise, 2048, "8540c49224fdb199648a182813b2ff5cb0a12af2cdb7e1d135ab3e8952946494"},
    {8000, 16000, 50000, Signal::Noise, 100000, "f1eb822e1acded2d7c766246bb20aaf219fd1cec0e7faf9d709750acb555b43c"},
    {8000, 16000, 20000, Signal::Sparse, 40000, "f2bace641b39f5ca1745136e48da7f3eec17a5250c2854001634d888d286804a"},
    {8000, 16000, 3000, Signal::Loud, 6000, "4fed060b403ba3d24c4f47014752fd18bfc3abe56c02225b5b6b11f98ec266b3"},
    {11025, 16000, 1000, Signal::Noise, 1451, "06cdb40c6f55e3af57f49d15af21750f3ea2a87cf7869023fd6da88d94ec21e6"},
    {11025, 16000, 1024, Signal::Noise, 1486, "45c7746bc7a6743cc13e67fafe49db092a4d3851f811592eb75843f19137b6dd"},
    {11025, 16000, 40000, Signal::Noise, 58050, "09180d1822477571cb7c92f74d954dcb96d640bbc48d61b01ec3ea1737ddebab"},
    {16000, 22050, 5000, Signal::Noise, 6891, "651ec9568fe36e56606908bc8eb464ad5e8c24fc5cd130995b87da57b72266a0"},
    {48000, 32000, 5000, Signal::Noise, 3333, "5c8d1c22aa9952b1605fd287a5da9ba46a647343be34c7d32ed79f1b2fa49960"},
    {1, 48000, 1, Signal::Noise, 48000, "132c2f190069946202a5005c2fdb368ff9b3cb132d7cf1f815e665bdd3340eb2"},
    {1, 48000, 2, Signal::Noise, 96000, "c1c0455c198cef02267e4154f3e3fce9883468d3baad3e0898385a497509be73"},
    {1, 48000, 20, Signal::Noise, 960000, "8b0936c7c068fc6dfaf5efd3185d8ad6d2e7694a0f65c19200d6c24d447db9c7"},
    {3, 48000, 1, Signal::Noise, 16000, "11a4667895be9d8a4d157f0b0193cf42f4313e065defec24a95ff2c40dacdbb1"},
    {3, 48000, 9, Signal::Noise, 144000, "04b47c40fec050b0a432a1c2a77e911d6733175690f76a6ad3637ddd6b5bc7c3"},
    {3, 48000, 20, Signal::Sparse, 320000, "df952254bd1a2d21f2b89fc67167f6afc4bb841a71bc9618c3bab889f204bcae"},
    // long enough for several threads and tiles
    {44100, 16000, 2000000, Signal::Noise, 725624, "0bb5fac263030155aa4bb3862e8774bf8271a7b9b5ea5a3498fc486252309b83"},
    {48000, 16000, 3000000, Signal::Noise, 1000000, "5c7274ff4fa47de341988c02a4092dfa5bd5422aee828d2c23c2a565009c0f75"},
    {8000, 16000, 400000, Signal::Noise, 800000, "6b75b0709f98aadd5516ac2b79a84db7f1b84eddf9685376e79a0c548db19562"},
    {11025, 16000, 600000, Signal::Sparse, 870748, "5d944deb7a262479a9f1acc2b8369c59c4e02836e4422eddd19e938657362f61"},
    {96001, 16000, 200000, Signal::Noise, 33333, "1714844a73e623f1cfd43ae0ee8f499801e3f922a6a6b9e8373598ae509b0485"},
    {44100, 48000, 300000, Signal::Noise, 326531, "0d22af1b20073d76ab7869ed5c87cdac206da712e82ad56f79c3af21fbc490cc"},
    {48000, 44100, 300000, Signal::Loud, 275625, "15e68e8cfef3f20f1e98f40965c4f930f85ee4dd9e66366df60f0b1771779877"},
};
// clang-format on

TEST(SincResamplerOutputs, MonoOutputsAreTheOraclesAndTheirDigestsUnchanged) {
  std::uint32_t seed = 1;
  for (const MonoCase& c : kMonoCases) {
    SCOPED_TRACE(::testing::Message() << c.from << " to " << c.to << ", " << c.length << " samples");
    const std::vector<float> input = make_signal(c.signal, c.length, seed++);
    const auto output = testing::resample_sinc(input, c.from, c.to);
    ASSERT_TRUE(output) << failure_text(output);
    EXPECT_EQ(output->size(), c.expected_length);
    expect_oracle_outputs(input, c.from, c.to, *output);
    EXPECT_EQ(digest_of({*output}), c.digest);
  }
}

struct StretchCase {
  std::uint32_t from, to;
  std::size_t length;
  Signal signal;
  std::vector<std::uint64_t> cuts;  // output indices where one stretch ends and the next begins
};

// A channel converted in stretches, each from the input samples its outputs
// read (SincResampler::input_samples), all at once: bit for bit the channel
// converted whole, wherever the cuts fall within the periods of the rate
// pair, and whether or not a stretch's input is loud enough to overflow.
TEST(SincResamplerOutputs, StretchesFromTheInputTheyReadAreTheWholeConversion) {
  const StretchCase cases[] = {
      {48000, 16000, 100000, Signal::Noise, {1, 700, 701, 20000, 33332}},
      {44100, 16000, 100000, Signal::Noise, {159, 160, 161, 5000, 30000}},
      {44100, 16000, 100000, Signal::LoudTail, {100, 20000, 24000, 24001, 36000}},
      {48000, 44100, 300000, Signal::Loud, {147, 100000, 100001}},
      {8000, 16000, 50000, Signal::Sparse, {1, 2, 3, 50001, 99999}},
      {11025, 16000, 40000, Signal::Noise, {640, 12345, 58049}},
      {1, 48000, 20, Signal::Noise, {47999, 48000, 500000}},
      {96001, 16000, 200000, Signal::Noise, {16000, 16001, 30000}},
  };
  std::uint32_t seed = 500;
  for (const StretchCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.from << " to " << c.to << ", " << c.length << " samples");
    const std::vector<float> input = make_signal(c.signal, c.length, seed++);
    const auto resampler = SincResampler::create(c.from, c.to);
    ASSERT_TRUE(resampler) << failure_text(resampler);
    const auto whole = testing::convert_whole_channel(*resampler, input);
    ASSERT_TRUE(whole) << failure_text(whole);

    std::vector<float> output(whole->size(), 1.0f);
    std::vector<SincStretch> stretches;
    std::uint64_t begin = 0;
    for (std::size_t cut = 0; cut <= c.cuts.size(); ++cut) {
      const std::uint64_t end = cut < c.cuts.size() ? c.cuts[cut] : whole->size();
      const SampleRange read = resampler->input_samples({begin, end}, input.size());
      stretches.push_back({std::span(input).subspan(read.begin, read.size()), read.begin,
                           std::span(output).subspan(begin, end - begin), begin});
      begin = end;
    }
    auto converted = resampler->convert_stretches(stretches);
    ASSERT_TRUE(converted) << failure_text(converted);
    std::size_t differing = 0;
    for (std::size_t index = 0; index < output.size(); ++index) {
      if (std::bit_cast<std::uint32_t>(output[index]) == std::bit_cast<std::uint32_t>((*whole)[index])) continue;
      if (++differing <= 3)
        ADD_FAILURE() << "output " << index << " is " << output[index] << ", whole " << (*whole)[index];
    }
    EXPECT_EQ(differing, 0u) << "outputs that differ from the whole conversion";
  }
}

struct StereoCase {
  std::uint32_t from, to;
  std::size_t frames;
  std::size_t expected_length;
  const char* digest;
};

// clang-format off
const StereoCase kStereoCases[] = {
    {44100, 16000, 5000, 1814, "366e58b311bc06a8fab1588ed5f7434cb67dc0fffd135c61663be9417740c2b6"},
    {48000, 16000, 60000, 20000, "3a1492b7d96ddc0039cb670192f44e94c49568368390a2c54db0e2710e084252"},
    {8000, 16000, 1500, 3000, "80b228d1d817e73ffb930af568d50a2e0ac1684d27660c2af39160099f41b607"},
    {3, 48000, 9, 144000, "e9810fc77cc202121a807d538b68b78559983e55a5c923e969ca34083101bd7a"},
};
// clang-format on

// Stereo 16-bit files through the multi-channel loader: every channel resampled
// on its own, then cut to the common length.
TEST(SincResamplerOutputs, StereoWavOutputsAreTheOraclesAndTheirDigestsUnchanged) {
  const testing::ScratchDir scratch;
  std::uint32_t seed = 100;
  for (const StereoCase& c : kStereoCases) {
    SCOPED_TRACE(::testing::Message() << c.from << " to " << c.to << ", " << c.frames << " frames");
    const std::vector<float> left = make_signal(Signal::Noise, c.frames, seed++);
    const std::vector<float> right = make_signal(Signal::Noise, c.frames, seed++);
    std::vector<std::int16_t> interleaved;
    std::vector<std::vector<float>> decoded(2);  // as the loader scales 16-bit samples
    for (std::size_t frame = 0; frame < c.frames; ++frame) {
      for (std::size_t channel = 0; channel < 2; ++channel) {
        const auto value = static_cast<std::int16_t>((channel == 0 ? left : right)[frame] * 32767.0f);
        interleaved.push_back(value);
        decoded[channel].push_back(static_cast<float>(value) / 32768.0f);
      }
    }
    const auto path =
        scratch.write("stereo_" + std::to_string(c.from) + ".wav",
                      testing::wav_file({.channels = 2, .sample_rate = c.from}, testing::pcm16(interleaved)));
    const auto loaded = testing::converted_channels(path, c.to);
    ASSERT_TRUE(loaded) << failure_text(loaded);
    ASSERT_EQ(loaded->size(), 2u);
    EXPECT_EQ((*loaded)[0].size(), c.expected_length);
    for (std::size_t channel = 0; channel < 2; ++channel) {
      SCOPED_TRACE(::testing::Message() << "channel " << channel);
      expect_oracle_outputs(decoded[channel], c.from, c.to, (*loaded)[channel]);
    }
    EXPECT_EQ(digest_of(*loaded), c.digest);
  }
}

}  // namespace
}  // namespace quorvel::audio
