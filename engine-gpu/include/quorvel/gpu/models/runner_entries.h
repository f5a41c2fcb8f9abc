// The request kinds a runner can serve. Each kind is one entry with one call
// shape (for images the engine's RunnerRequest, the input, the request's
// options), detection and classification also as two stages, the audio kinds
// only as two; a runner serves a kind by having its entries, and the request
// paths dispatch on these concepts rather than on runner classes.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "quorvel/core/postprocess/detect_overrides.h"
#include "quorvel/gpu/models/decoded_image.h"
#include "quorvel/gpu/models/runner_kind.h"
#include "quorvel/gpu/models/runner_request.h"
#include "quorvel/types/audio_detect_overrides.h"
#include "quorvel/types/audio_event_overrides.h"
#include "quorvel/types/audio_results.h"
#include "quorvel/types/inputs.h"
#include "quorvel/types/manifest/model_manifest.h"
#include "quorvel/types/result.h"
#include "quorvel/types/vision_results.h"

namespace quorvel {

// The first stage of a detection or a classification: the request's image
// read and decoded into device memory. The runner's one-call entry is this
// stage followed by the kind's second stage (`detect_decoded`,
// `classify_decoded`), so that a batch can decode the next image on another
// thread while the calling thread runs the second stage of this one.
template <class Runner>
concept DecodesImages = requires(const Runner& runner, const RunnerRequest& request, const ImageInput& image) {
  { runner.decode_image(request, image) } -> std::same_as<Result<models::DecodedImage>>;
};

template <class Runner>
concept DetectsImages = DecodesImages<Runner> &&
    requires(const Runner& runner, const RunnerRequest& request, const ImageInput& image,
             const models::DecodedImage& decoded, const DetectOverrides& overrides) {
  { runner.detect(request, image, overrides) } -> std::same_as<Result<DetectResult>>;
  { runner.detect_decoded(request, decoded, overrides) } -> std::same_as<Result<DetectResult>>;
};

template <class Runner>
concept ClassifiesImages = DecodesImages<Runner> &&
    requires(const Runner& runner, const RunnerRequest& request, const ImageInput& image,
             const models::DecodedImage& decoded, std::optional<std::uint32_t> top_k) {
  { runner.classify(request, image, top_k) } -> std::same_as<Result<ClassifyResult>>;
  { runner.classify_decoded(request, decoded, top_k) } -> std::same_as<Result<ClassifyResult>>;
};

template <class Runner>
concept EmbedsImages = requires(const Runner& runner, const RunnerRequest& request, const ImageInput& image) {
  { runner.embed(request, image) } -> std::same_as<Result<EmbedResult>>;
};

template <class Runner>
concept ServesImages = DetectsImages<Runner> || ClassifiesImages<Runner> || EmbedsImages<Runner>;

// What the first stage of an audio request leaves for the rest: the
// recording decoded (and whatever else the runner prepared), with the bytes
// its first stage held at its peak and the bytes it holds while it waits,
// which bound how many recordings a batch lets ahead.
template <class Loaded>
concept LoadedAudio = std::movable<Loaded> && requires(const Loaded& loaded) {
  { loaded.peak_bytes() } -> std::same_as<std::size_t>;
  { loaded.held_bytes() } -> std::same_as<std::size_t>;
};

// Sound-class detection (`detect_audio`) in two stages: `load_request` (the
// request's checks that need no samples, the decode and the resampling),
// then `detect_loaded` (the segments, the model runs and their decoding).
// Both take the request's overrides and the labels the engine read from the
// model's label file (empty without one); a runner that resolved what it
// needs at load or in the first stage leaves them unread.
template <class Runner>
concept ScoresRecordings = LoadedAudio<typename Runner::LoadedRequest> &&
    requires(const Runner& runner, const AudioInput& input, const AudioDetectOverrides& overrides,
             std::span<const std::string> labels, const typename Runner::LoadedRequest& loaded) {
  { runner.load_request(input, overrides, labels) } -> std::same_as<Result<typename Runner::LoadedRequest>>;
  { runner.detect_loaded(loaded, overrides, labels) } -> std::same_as<Result<AudioDetectResult>>;
};

// Time-frequency event detection (`detect_audio_events`) in two stages:
// `load_request` (the label check and the decode), then `detect_loaded` with
// the request's overrides.
template <class Runner>
concept DetectsAudioEvents = LoadedAudio<typename Runner::LoadedRequest> &&
    requires(const Runner& runner, const AudioInput& input, const AudioEventOverrides& overrides,
             const std::vector<std::string>& labels, const typename Runner::LoadedRequest& loaded) {
  { runner.load_request(input, labels) } -> std::same_as<Result<typename Runner::LoadedRequest>>;
  { runner.detect_loaded(loaded, overrides, labels) } -> std::same_as<Result<AudioEventResult>>;
};

// A runner that owns no JPEG decoder: its caller lends one in the request.
template <class Runner>
concept BorrowsDecoder = Runner::borrows_decoder;

// What the load needs of every runner class: its kind and a `load` from the
// engine's context, the manifest and the model's directory.
template <class Runner>
concept LoadableRunner = requires(const std::shared_ptr<const cuda::CudaContext>& context,
                                  const ModelManifest& manifest, const std::filesystem::path& model_dir) {
  { Runner::kind } -> std::convertible_to<RunnerKind>;
  { Runner::load(context, manifest, model_dir) } -> std::same_as<Result<std::shared_ptr<Runner>>>;
};

}  // namespace quorvel
