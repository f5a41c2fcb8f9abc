// The CUDA and TensorRT provider entries. The CPU build has neither provider,
// so options live in a tagged object of our own (the real library never sees
// one), appending records them on the session options (gpu_provider_record.h),
// and reading them back goes through the usual Get...ProviderOptionsAsString.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "gpu_provider_record.h"
#include "real_runtime.h"

namespace quorvel::standin {
namespace {

// The object behind the opaque V2 options pointers that callers hold. Both providers use this one
// type, so `provider` tells their objects apart.
struct RecordedProviderOptions {
  static constexpr std::uint64_t kTag = 0x51554f5256454c50ULL;  // marks objects made here

  std::uint64_t tag = kTag;
  GpuProvider provider;
  std::vector<std::pair<std::string, std::string>> entries;  // in the order keys were first set

  // Overwrites a known key in place, so it keeps its position: setting a=1, b=2, then a=3 yields
  // "a=3;b=2;". Keys are therefore unique, which lets find() stop at its first match.
  void set(std::string key, std::string value) {
    for (auto& [existing_key, existing_value] : entries) {
      if (existing_key == key) {
        existing_value = std::move(value);
        return;
      }
    }
    entries.emplace_back(std::move(key), std::move(value));
  }

  // The pointer refers into `entries`, so use it before the next set(), which may overwrite the
  // value or move the storage.
  const std::string* find(std::string_view key) const {
    for (const auto& [existing_key, value] : entries) {
      if (existing_key == key) return &value;
    }
    return nullptr;
  }

  // The form that is both recorded on session options and handed back to callers; without entries
  // it is empty.
  std::string text() const {
    std::string text;
    for (const auto& [key, value] : entries) text += key + '=' + value + ';';
    return text;
  }
};

// The real library creates the status, so callers can release it through the same API table as any
// other.
OrtStatus* invalid_argument(const std::string& message) {
  return real_api().CreateStatus(ORT_INVALID_ARGUMENT, message.c_str());
}

// The provider entries of one provider, over its opaque V2 options type.
template <class OptionsV2, GpuProvider kProvider>
struct ProviderEntries {
  // Every entry that receives V2 options passes them through here before touching their contents.
  // Null, a different tag or the other provider's object gives null, so CUDA options handed to a
  // TensorRT entry are refused. The const_cast lets const and non-const entries share this check.
  static RecordedProviderOptions* recorded(const OptionsV2* options) {
    auto* object = reinterpret_cast<RecordedProviderOptions*>(const_cast<OptionsV2*>(options));
    if (object == nullptr || object->tag != RecordedProviderOptions::kTag || object->provider != kProvider) {
      return nullptr;
    }
    return object;
  }

  static OrtStatus* not_ours() { return invalid_argument("provider options were not created by this library"); }

  // Ownership passes to the caller, who gives the object back through release().
  static OrtStatus* ORT_API_CALL create(OptionsV2** out) noexcept {
    auto options = std::make_unique<RecordedProviderOptions>();
    options->provider = kProvider;
    *out = reinterpret_cast<OptionsV2*>(options.release());
    return nullptr;
  }

  // When recorded() refuses the pointer, `owned` is empty and nothing is deleted; otherwise the
  // object is destroyed at the end of the scope.
  static void ORT_API_CALL release(OptionsV2* options) noexcept {
    std::unique_ptr<RecordedProviderOptions> owned(recorded(options));
  }

  // Keys and values are copied into strings, so the caller's arrays need to last only for the
  // call. Pairs apply in order: a key given twice keeps its later value, and a count of zero
  // changes nothing.
  static OrtStatus* ORT_API_CALL update(OptionsV2* options, const char* const* keys, const char* const* values,
                                        size_t count) noexcept {
    RecordedProviderOptions* object = recorded(options);
    if (object == nullptr) return not_ours();
    for (size_t index = 0; index < count; ++index) object->set(keys[index], values[index]);
    return nullptr;
  }

  // Pointer values are kept as their address in decimal, as a key/value update would give them.
  static OrtStatus* ORT_API_CALL update_with_value(OptionsV2* options, const char* key, void* value) noexcept {
    RecordedProviderOptions* object = recorded(options);
    if (object == nullptr) return not_ours();
    object->set(key, std::to_string(reinterpret_cast<std::uintptr_t>(value)));
    return nullptr;
  }

  // The reverse of update_with_value(): the stored decimal text is parsed back into a pointer, so
  // a pointer to address 4096 is kept as "4096" and returned as that address. A key that was never
  // set is an error, not a null result.
  static OrtStatus* ORT_API_CALL by_name(const OptionsV2* options, const char* key, void** out) noexcept {
    const RecordedProviderOptions* object = recorded(options);
    if (object == nullptr) return not_ours();
    const std::string* value = object->find(key);
    if (value == nullptr) return invalid_argument(std::string("provider option '") + key + "' is not set");
    *out = reinterpret_cast<void*>(static_cast<std::uintptr_t>(std::strtoull(value->c_str(), nullptr, 10)));
    return nullptr;
  }

  // The text is copied into memory from the caller's allocator, since the local string ends with
  // this call; the caller frees it with that allocator. The extra byte holds the terminating zero.
  static OrtStatus* ORT_API_CALL as_string(const OptionsV2* options, OrtAllocator* allocator, char** out) noexcept {
    const RecordedProviderOptions* object = recorded(options);
    if (object == nullptr) return not_ours();
    const std::string text = object->text();
    auto* buffer = static_cast<char*>(allocator->Alloc(allocator, text.size() + 1));
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    *out = buffer;
    return nullptr;
  }

  // Records the text as it stands now: later updates to `options` do not reach these session
  // options, and releasing `options` leaves the record intact.
  static OrtStatus* ORT_API_CALL append(OrtSessionOptions* session_options, const OptionsV2* options) noexcept {
    const RecordedProviderOptions* object = recorded(options);
    if (object == nullptr) return not_ours();
    return record_gpu_provider(session_options, kProvider, object->text());
  }

  // The legacy structs are recorded by their device only.
  template <class LegacyOptions>
  static OrtStatus* ORT_API_CALL append_legacy(OrtSessionOptions* session_options,
                                               const LegacyOptions* options) noexcept {
    // Written in the form text() produces, so device 0 reads "device_id=0;" whichever way the
    // provider was appended.
    return record_gpu_provider(session_options, kProvider, "device_id=" + std::to_string(options->device_id) + ';');
  }
};

using CudaEntries = ProviderEntries<OrtCUDAProviderOptionsV2, GpuProvider::Cuda>;
using TensorRtEntries = ProviderEntries<OrtTensorRTProviderOptionsV2, GpuProvider::TensorRt>;

}  // namespace

// Replaces each provider's entries as a set. They belong together: an object from create() is a
// RecordedProviderOptions, which only the other entries here can read, update or release, so an
// entry left pointing at the real library would receive an object it does not know.
void patch_provider_options(OrtApi& api) {
  api.SessionOptionsAppendExecutionProvider_CUDA = &CudaEntries::append_legacy<OrtCUDAProviderOptions>;
  api.SessionOptionsAppendExecutionProvider_CUDA_V2 = &CudaEntries::append;
  api.CreateCUDAProviderOptions = &CudaEntries::create;
  api.UpdateCUDAProviderOptions = &CudaEntries::update;
  api.GetCUDAProviderOptionsAsString = &CudaEntries::as_string;
  api.ReleaseCUDAProviderOptions = &CudaEntries::release;
  api.UpdateCUDAProviderOptionsWithValue = &CudaEntries::update_with_value;
  api.GetCUDAProviderOptionsByName = &CudaEntries::by_name;

  api.SessionOptionsAppendExecutionProvider_TensorRT = &TensorRtEntries::append_legacy<OrtTensorRTProviderOptions>;
  api.SessionOptionsAppendExecutionProvider_TensorRT_V2 = &TensorRtEntries::append;
  api.CreateTensorRTProviderOptions = &TensorRtEntries::create;
  api.UpdateTensorRTProviderOptions = &TensorRtEntries::update;
  api.GetTensorRTProviderOptionsAsString = &TensorRtEntries::as_string;
  api.ReleaseTensorRTProviderOptions = &TensorRtEntries::release;
  api.UpdateTensorRTProviderOptionsWithValue = &TensorRtEntries::update_with_value;
  api.GetTensorRTProviderOptionsByName = &TensorRtEntries::by_name;
}

}  // namespace quorvel::standin
