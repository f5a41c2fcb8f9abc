// WAV files: the container, the sample conversion and the channel mixing, as
// one mono recording or channel by channel (the first byte chooses). What the
// header alone declares must be what decoding the mono recording gives, unless
// decoding refuses a float sample that is not finite; channels kept apart,
// where they decode, hold as many frames as the mix.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "quorvel/audio/decode_audio.h"
#include "scratch_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::filesystem::path file = quorvel::fuzzing::scratch_file("audio.wav", data + 1, size - 1);
  if (data[0] % 2 == 0) {
    const quorvel::AudioInput input{file};
    const std::optional<quorvel::audio::DeclaredAudio> declared = quorvel::audio::declared_audio(input);
    const auto decoded = quorvel::audio::decode_audio_input(input);
    const bool refused_a_sample = !decoded && decoded.error().display().find("is not finite") != std::string::npos;
    if (declared && !refused_a_sample &&
        (!decoded || decoded->samples.size() != declared->samples || decoded->sample_rate != declared->sample_rate)) {
      __builtin_trap();
    }
  } else {
    // Kept apart, a file with a partial frame is refused; one that decodes both ways gives as many frames.
    const auto channels = quorvel::audio::decode_wav_channels(file);
    const auto mixed = quorvel::audio::decode_audio_input(quorvel::AudioInput{file});
    if (channels && mixed && channels->channels.front().size() != mixed->samples.size()) __builtin_trap();
  }
  return 0;
}
