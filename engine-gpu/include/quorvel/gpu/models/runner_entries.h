// The request kinds a runner can serve. Each kind is one entry with one call
// shape (the engine's RunnerRequest, the input, the request's options),
// detection and classification also as two stages; a runner serves a kind by
// having its entries, and the request paths dispatch on these concepts rather than on
// runner classes.
#pragma once

#include <concepts>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

#include "quorvel/core/postprocess/detect_overrides.h"
#include "quorvel/gpu/models/decoded_image.h"
#include "quorvel/gpu/models/runner_kind.h"
#include "quorvel/gpu/models/runner_request.h"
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
