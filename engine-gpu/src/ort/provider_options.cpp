/*
 * Creates CUDA and TensorRT provider options from key and value strings and reads them back as
 * text. One template serves both, with ProviderOptionsApi naming the API functions for each type.
 */
#include "quorvel/gpu/ort/provider_options.h"

#include <vector>

#include "quorvel/gpu/ort/status.h"

namespace quorvel::ort {

template <class OptionsV2>
Result<ProviderOptions<OptionsV2>> ProviderOptions<OptionsV2>::create(const OrtLibrary& library,
                                                                      std::span<const ProviderOption> options) {
  using Entries = ProviderOptionsApi<OptionsV2>;
  const OrtApi& api = library.api();
  OptionsV2* created = nullptr;
  if (auto done = check(api, (api.*Entries::create)(&created)); !done) return std::move(done).error();
  // Owned before the update, so a refused option still releases the object.
  OrtHandle<OptionsV2> owned(api, created);

  std::vector<const char*> keys;
  std::vector<const char*> values;
  // The arrays hold pointers into the caller's strings and keep equal length and order, as one
  // count is passed for both.
  for (const ProviderOption& option : options) {
    keys.push_back(option.key.c_str());
    values.push_back(option.value.c_str());
  }
  if (auto done = check(api, (api.*Entries::update)(created, keys.data(), values.data(), keys.size())); !done) {
    return std::move(done).error();
  }
  return ProviderOptions(std::move(owned));
}

template <class OptionsV2>
Result<std::string> ProviderOptions<OptionsV2>::text() const {
  using Entries = ProviderOptionsApi<OptionsV2>;
  const OrtApi& api = options_.api();
  OrtAllocator* allocator = nullptr;
  if (auto done = check(api, api.GetAllocatorWithDefaultOptions(&allocator)); !done) return std::move(done).error();
  char* text = nullptr;
  if (auto done = check(api, (api.*Entries::as_string)(options_.get(), allocator, &text)); !done) {
    return std::move(done).error();
  }
  // The handle frees the text on return, after it has been copied into the string.
  OrtHandle<char> owned(api, text);
  return std::string(text);
}

// The template bodies are in this source file, so other files can link only against the types
// instantiated here.
template class ProviderOptions<OrtCUDAProviderOptionsV2>;
template class ProviderOptions<OrtTensorRTProviderOptionsV2>;

}  // namespace quorvel::ort
