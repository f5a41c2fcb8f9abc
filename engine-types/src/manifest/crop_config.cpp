/*
 * Builds the crop settings from optional manifest values. A key that is absent keeps the default
 * already held by CropConfig, and a bad window name or batch size is refused as an invalid
 * manifest.
 */
#include "quorvel/types/manifest/crop_config.h"

#include "quorvel/lifetime/immortal.h"
#include "quorvel/types/manifest/toml_schema.h"

namespace quorvel {
namespace {

constexpr std::uint32_t kMaxCropBatchSize = 64;

}  // namespace

Result<CropConfig> build_crop_config(const RawCrop& raw) {
  CropConfig config;
  if (raw.window) {
    const std::optional<CropWindow> window = from_spelling<CropWindow>(*raw.window);
    if (!window) {
      return QuorvelEngineError::invalid_manifest("Unknown crop window: '" + *raw.window +
                                                  "' (expected 'round_clamp' or 'truncate_extent')");
    }
    config.window = *window;
  }
  config.batch_size = raw.batch_size.value_or(config.batch_size);
  // The check runs on the merged value, so a default is held to the same range: 1 and 64 pass, 0
  // and 65 are refused.
  if (config.batch_size < 1 || config.batch_size > kMaxCropBatchSize) {
    return QuorvelEngineError::invalid_manifest(
        "[crop] batch_size must be in 1..=" + std::to_string(kMaxCropBatchSize) + ", got " +
        std::to_string(config.batch_size));
  }
  config.expand_pixels = raw.expand_pixels.value_or(config.expand_pixels);
  return config;
}

namespace toml_schema {

// The window stays plain text in the schema, so build_crop_config decides which spellings are
// known and can list them in its message.
const RecordSchema<RawCrop>& raw_crop_schema() {
  static const Immortal<RecordSchema<RawCrop>> schema{
      RecordSchema<RawCrop>{"RawCrop",
                            {
                                optional("window", &RawCrop::window, text()),
                                optional("expand_pixels", &RawCrop::expand_pixels, unsigned32()),
                                optional("batch_size", &RawCrop::batch_size, unsigned32()),
                            }}};
  return *schema;
}

}  // namespace toml_schema
}  // namespace quorvel
