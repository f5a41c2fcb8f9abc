// The blank inputs a TensorRT warm-up validates its new runner with: one
// inference of the model's own shape, whose result is discarded.
#pragma once

#include "quorvel/types/inputs.h"
#include "quorvel/types/manifest/model_manifest.h"
#include "quorvel/types/result.h"

namespace quorvel::trt {

// A black RGB image of the manifest's input_size, stride width × 3.
// Errors ("Invalid manifest: {}"): "manifest '{}' missing input_size",
// "manifest '{}' input width overflows RGB stride".
Result<ImageInput> canned_image_input(const ModelManifest& manifest);

// Silence at the manifest's sample rate: ceil(rate × s) samples for
// mel_spectrogram (s the segment duration, at least 0.001, under
// sliding_window, else 1), window_samples for raw_audio, round(rate × s) for
// pcen_spectrogram (s the segment duration under sliding_window, else 0.5);
// never fewer than one. Error: "Invalid manifest: {}" with "manifest '{}' is
// not an audio model (preprocess={})" for an image method.
Result<AudioInput> canned_audio_input(const ModelManifest& manifest);

}  // namespace quorvel::trt
