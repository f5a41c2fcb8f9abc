// What an audio request's model id names: an ensemble or a single model
// already loaded, or the kind of load its entry directory asks for.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>

#include "quorvel/types/result.h"

namespace quorvel::audio_ensemble {

enum class AudioModelChoice : std::uint8_t {
  LoadedEnsemble,
  LoadedModel,
  LoadModel,     // the entry directory holds manifest.toml
  LoadEnsemble,  // the entry directory holds ensemble.toml
};

// Checks the id first (its error unchanged), then asks whether an ensemble and
// then whether a single model is loaded under it (a loaded ensemble wins; the
// questions are asked only in that order and only as far as needed), then tests
// `model_dir / id` for manifest.toml and then ensemble.toml. Fails with "IO
// error: {}" when a test fails, "Invalid audio frame ensemble manifest: {}"
// when both exist, and "Model manifest not found: {}" naming manifest.toml
// when neither does.
Result<AudioModelChoice> choose_audio_model(std::string_view id, const std::filesystem::path& model_dir,
                                            const std::function<bool()>& ensemble_is_loaded,
                                            const std::function<bool()>& model_is_loaded);

}  // namespace quorvel::audio_ensemble
