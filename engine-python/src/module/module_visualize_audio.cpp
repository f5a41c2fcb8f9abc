/*
 * Renders audio results as a set of PNG layers per recording and returns one list of bytes objects
 * for each item. visualize_audio_function converts the arguments and visualize_audio gives
 * render_visualization_batch a callback that copies what it needs from the result, renders,
 * optionally writes files, and builds the Python list. Rendering looks up the mel settings through
 * the engine, draws the spectrogram, derives the confident ranges if wanted, and encodes the
 * layers. The copying and the list building need the interpreter lock, while rendering and file
 * writing run without it.
 */
#include "module/module_visualize_audio.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "engine/batch_loop.h"
#include "engine/py_engine.h"
#include "errors/error_mapping.h"
#include "interpreter/entry_barrier.h"
#include "interpreter/gil.h"
#include "module/visualization_batch.h"
#include "module/visualization_items.h"
#include "module/visualization_paths.h"
#include "quorvel/audio/audio_preprocess_config.h"
#include "quorvel/core/image/image_encode.h"
#include "quorvel/gpu/requests/detect_audio.h"
#include "quorvel/types/allocation.h"
#include "quorvel/types/logging.h"
#include "quorvel/viz/audio_layers.h"
#include "quorvel/viz/audio_slots.h"
#include "quorvel/viz/mel_image.h"
#include "results/native_records.h"
#include "values/arguments.h"

namespace quorvel::python {
namespace {

// The first two parameters, engine and items, are required; the other four have defaults.
constexpr Signature<6> kVisualizeAudioSignature{
    "visualize_audio", {"engine", "items", "output_dir", "smooth", "show_windows", "show_ranges"}, 2};

// Slots at least this confident make up the ranges of the "04_full" layer.
constexpr float kRangeConfidence = 0.9f;
// Added to the stride for the merge gap: kept slots with one dropped slot
// between them (one stride apart) join one range.
constexpr float kRangeGapSlack = 0.001f;

// One encoded layer. The name ends up in the file name, and the same bytes serve both the file and
// the returned Python object.
struct LayerPng {
  std::string name;
  std::vector<std::uint8_t> bytes;
};

// What one item draws, copied from its AudioResult.
struct AudioDrawing {
  std::string model_id;
  std::vector<AudioSegment> segments;
  float duration_s = 0;
  float window_s = 0;
  float stride_s = 0;
};

// The defaults here repeat those that visualize_audio_function applies to omitted arguments, so a
// change to one belongs in the other as well.
struct LayerFlags {
  bool smooth = false;
  bool show_windows = false;
  bool show_ranges = true;
};

// Builds an error value for one item. It becomes a logged warning and a counted failure in
// visualize_audio, not a Python exception of its own.
QuorvelEngineError item_error(std::string text) { return QuorvelEngineError::message(std::move(text)); }

// The slots whose mean confidence reaches kRangeConfidence, merged into runs.
std::vector<AudioRange> derive_audio_visualization_ranges(std::span<const AudioSegment> segments, float duration_s,
                                                          float stride_s) {
  std::vector<AudioSegment> confident;
  for (AudioSegment& slot : viz::segments_to_overlap_mean_slots(segments, duration_s, stride_s)) {
    // The threshold is inclusive: a slot at exactly kRangeConfidence is kept.
    if (slot.confidence >= kRangeConfidence) confident.push_back(std::move(slot));
  }
  // With a stride of 0.5 s the allowed gap is 0.501 s. One dropped slot leaves a gap of 0.5 s and
  // its neighbours join; two dropped slots leave 1.0 s and the ranges stay apart. The slack also
  // keeps a gap joined when rounding puts it slightly above one stride.
  return detect_audio::merge_segments(confident, stride_s + kRangeGapSlack);
}

// The mel settings of the result's model, loading it on first use.
Result<audio::AudioPreprocessConfig> mel_settings_of(Engine& engine, const std::string& model_id) {
  // `mel` below points into the loaded model's manifest, so this handle has to stay alive until
  // config_of has read the settings.
  Result<ModelHandle> handle = engine.get_or_load_model(model_id);
  if (!handle) return item_error("failed to load model '" + model_id + "': " + handle.error().display());
  // The pointer is null when the model's preprocessing settings are of another kind than a mel
  // spectrogram, which makes this item fail.
  const auto* mel = std::get_if<preprocess::MelSpectrogram>(&handle->model().manifest->preprocess_method.settings);
  if (mel == nullptr) return item_error("model '" + model_id + "' does not expose audio preprocessing config");
  return audio::config_of(*mel);
}

// The named PNG layers of one item.
Result<std::vector<LayerPng>> render_item(Engine& engine, const std::string& path, const AudioDrawing& drawing,
                                          LayerFlags flags) {
  // Looked up for each item, since the results in one batch may name different models. A failed
  // lookup returns its error from here.
  QUORVEL_TRY(const audio::AudioPreprocessConfig config, mel_settings_of(engine, drawing.model_id));
  Result<RgbaImage> spectrogram = viz::render_mel_spectrogram(path, config);
  if (!spectrogram) return item_error("failed to render mel spectrogram: " + spectrogram.error().display());
  // Holds the ranges that drawn_ranges only views, so it must outlive the call to
  // render_audio_layers.
  std::optional<std::vector<AudioRange>> ranges;
  if (flags.show_ranges) {
    ranges = derive_audio_visualization_ranges(drawing.segments, drawing.duration_s, drawing.stride_s);
  }
  const viz::AudioLayerOpts options{drawing.window_s, drawing.stride_s, flags.smooth, flags.show_windows};
  // Empty when ranges are switched off. When they are on but no slot is confident enough, it holds
  // a span of length zero instead, so the renderer can tell the two cases apart.
  std::optional<std::span<const AudioRange>> drawn_ranges;
  if (ranges) drawn_ranges = *ranges;
  Result<std::vector<viz::AudioLayer>> layers =
      viz::render_audio_layers(*spectrogram, drawing.segments, drawn_ranges, drawing.duration_s, options);
  if (!layers) return std::move(layers).error();
  std::vector<LayerPng> encoded;
  encoded.reserve(layers->size());
  for (const viz::AudioLayer& layer : *layers) {
    // One layer that cannot be encoded fails the whole item, and the layers encoded before it are
    // dropped.
    Result<std::vector<std::uint8_t>> png = image::encode_png(layer.image);
    if (!png) return item_error("failed to encode " + layer.name + " PNG: " + png.error().display());
    encoded.push_back({layer.name, std::move(png).value()});
  }
  return encoded;
}

// render_item without the interpreter lock; an allocation that fails fails
// the item.
Result<std::vector<LayerPng>> render_item_without_lock(Engine& engine, const std::string& path,
                                                       const AudioDrawing& drawing, LayerFlags flags) {
  // Loading a model on first use happens inside this scope too, so other Python threads can run
  // during the load as well as during the drawing.
  const GilRelease released;
  return memory_net(path, [&] { return render_item(engine, path, drawing, flags); });
}

// Writes an item's layers as <stem>_<layer>.png without the interpreter
// lock; false (after the warnings) when any layer could not be written.
bool write_layer_files(const std::string& path, const OutputFolder& output_dir, const std::filesystem::path& prefix,
                       const std::vector<LayerPng>& layers) {
  const GilRelease released;
  const std::filesystem::path relative = visualization_relative_path(path, prefix);
  bool all_written = true;
  // A layer that fails does not stop the ones after it. One item can therefore log several
  // warnings, yet it is counted as a single failure because only all_written is returned.
  for (const LayerPng& layer : layers) {
    const Result<OutputFolder> folder = placed_folder_or_warn(output_dir, relative);
    // placed_folder_or_warn has already logged this failure, so the layer is only marked as
    // unwritten.
    if (!folder) {
      all_written = false;
      continue;
    }
    // For a layer named "04_full" the suffix is "_04_full.png", which keeps the layers of one
    // recording apart in the same folder.
    const Result<void> written =
        folder->replace_file(placed_file_name(relative, "_" + layer.name + ".png"), layer.bytes);
    if (written) continue;
    warn_item_failed("failed to save audio visualization layer for " + path + ": " + written.error().fields()[0]);
    all_written = false;
  }
  return all_written;
}

// A new list of bytes objects, one per layer, in layer order.
PyObject* layer_bytes_list(const std::vector<LayerPng>& layers) {
  // The list starts with its full length and null slots, so each one must be filled before the
  // list reaches Python code. On an early return the PyRef frees the partly filled list.
  PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(layers.size())));
  if (!list) return nullptr;
  for (std::size_t index = 0; index < layers.size(); ++index) {
    PyObject* bytes = PyBytes_FromStringAndSize(reinterpret_cast<const char*>(layers[index].bytes.data()),
                                                static_cast<Py_ssize_t>(layers[index].bytes.size()));
    if (bytes == nullptr) return nullptr;
    PyList_SetItem(list.get(), static_cast<Py_ssize_t>(index), bytes);  // steals `bytes`
  }
  return list.release();
}

PyObject* visualize_audio(Engine& engine, const std::vector<VisualizationItem>& items,
                          const std::optional<std::string>& output_dir, LayerFlags flags) {
  return render_visualization_batch(
      items, output_dir, "audio visualization",
      [&](const VisualizationItem& item, const std::filesystem::path& prefix,
          const OutputFolder* folder) -> std::optional<RenderedItem> {
        // Unlike visualize, a result of the wrong type is a failure of that item alone, and the
        // batch goes on.
        const AudioRecord* record = audio_record_of(item.result.get());
        if (record == nullptr) {
          warn_item_failed("audio visualization failed for " + item.path + ": expected AudioResult");
          return RenderedItem{PyRef(), true};
        }
        // Copied while the lock is held, so that rendering without it never reads the record
        // inside the Python object.
        const AudioDrawing drawing{record->model_id, record->result.segments, record->result.duration_s,
                                   record->window_s, record->stride_s};
        const Result<std::vector<LayerPng>> layers = render_item_without_lock(engine, item.path, drawing, flags);
        if (!layers) {
          warn_item_failed("audio visualization failed for " + item.path + ": " + layers.error().display());
          return RenderedItem{PyRef(), true};
        }
        // A failed write does not discard the item's layers: they still go into the list, with the
        // item marked as failed.
        const bool failed = folder != nullptr && !write_layer_files(item.path, *folder, prefix, *layers);
        PyRef item_layers = PyRef::steal(layer_bytes_list(*layers));
        // Python has set an exception, so the empty outcome ends the batch at once.
        if (!item_layers) return std::nullopt;
        return RenderedItem{std::move(item_layers), failed};
      });
}

PyObject* visualize_audio_function(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) noexcept {
  // Arguments are converted in signature order and the first bad one ends the call, so no
  // rendering starts and no directory is created before all of them are accepted.
  return guarded([&]() -> PyObject* {
    const auto bound = bind_arguments(kVisualizeAudioSignature, args, nargs, kwnames);
    if (!bound) return nullptr;
    const Extracted<Engine*> engine = extract_engine((*bound)[0], "engine");
    if (!engine) return nullptr;
    const auto items = extract_visualization_items((*bound)[1], "items");
    if (!items) return nullptr;
    const auto output_dir = extract_optional((*bound)[2], "output_dir", extract_path);
    if (!output_dir) return nullptr;
    const auto smooth = extract_flag_or((*bound)[3], "smooth", false);
    if (!smooth) return nullptr;
    const auto show_windows = extract_flag_or((*bound)[4], "show_windows", false);
    if (!show_windows) return nullptr;
    const auto show_ranges = extract_flag_or((*bound)[5], "show_ranges", true);
    if (!show_ranges) return nullptr;
    // The first star on engine unwraps the conversion result, the second the pointer inside it. An
    // output_dir unwrapped once may still be empty, meaning no files.
    return visualize_audio(**engine, *items, *output_dir, LayerFlags{*smooth, *show_windows, *show_ranges});
  });
}

}  // namespace

// The signature line of the docstring must list the same names as kVisualizeAudioSignature and the
// defaults applied in visualize_audio_function.
PyMethodDef visualize_audio_definition = {
    "visualize_audio", as_py_cfunction(visualize_audio_function), METH_FASTCALL | METH_KEYWORDS,
    "visualize_audio(engine, items, output_dir=None, smooth=False, show_windows=False, show_ranges=True)\n--\n\n"
    "Render audio detection visualization layers for a batch.\n\n"
    "Works like visualize() but for AudioResult. It needs an initialised engine so that each result's audio\n"
    "preprocessing settings can be looked up from its model_id, while each AudioResult carries the window and\n"
    "stride used during detection."};

}  // namespace quorvel::python
