/*
 * Keeps the record of GPU providers as text in the session options' own config entries, through
 * the real library's API, and holds no state of its own. Appending reads the provider list back,
 * adds a name, stores the list and then stores the options text under that provider's key. The
 * query only asks whether the list is non-empty.
 */
#include "gpu_provider_record.h"

#include <string>

#include "real_runtime.h"

namespace quorvel::standin {
namespace {

constexpr const char* kProvidersKey = "quorvel_standin.execution_providers";

std::string_view provider_name(GpuProvider provider) {
  switch (provider) {
    case GpuProvider::Cuda: return "CUDA";
    case GpuProvider::TensorRt: return "TensorRT";
  }
  return "";
}

const char* options_key(GpuProvider provider) {
  switch (provider) {
    case GpuProvider::Cuda: return "quorvel_standin.cuda_provider_options";
    case GpuProvider::TensorRt: return "quorvel_standin.tensorrt_provider_options";
  }
  return "";
}

// An absent entry and a failed read both come back as an empty string. Each error status is
// released here because it goes no further.
std::string config_entry(const OrtSessionOptions* options, const char* key) {
  const OrtApi& api = real_api();
  int present = 0;
  if (OrtStatus* status = api.HasSessionConfigEntry(options, key, &present); status != nullptr) {
    api.ReleaseStatus(status);
    return {};
  }
  if (present == 0) return {};
  // The first call, with no buffer, only asks for the size; the second fills the string. "CUDA"
  // reports 5 and is cut to 4.
  size_t size = 0;
  if (OrtStatus* status = api.GetSessionConfigEntry(options, key, nullptr, &size); status != nullptr) {
    api.ReleaseStatus(status);
    return {};
  }
  std::string value(size, '\0');
  if (OrtStatus* status = api.GetSessionConfigEntry(options, key, value.data(), &size); status != nullptr) {
    api.ReleaseStatus(status);
    return {};
  }
  value.resize(size == 0 ? 0 : size - 1);  // the size counts the terminating zero
  return value;
}

}  // namespace

OrtStatus* record_gpu_provider(OrtSessionOptions* options, GpuProvider provider, std::string_view options_text) {
  const OrtApi& api = real_api();
  std::string providers = config_entry(options, kProvidersKey);
  if (!providers.empty()) providers += ',';
  providers += provider_name(provider);
  if (OrtStatus* status = api.AddSessionConfigEntry(options, kProvidersKey, providers.c_str()); status != nullptr) {
    return status;
  }
  // Appending a provider again replaces its text, while the list gains its name a second time. The
  // copy into a string supplies the terminating zero that a string_view need not have.
  return api.AddSessionConfigEntry(options, options_key(provider), std::string(options_text).c_str());
}

bool has_gpu_provider(const OrtSessionOptions* options) { return !config_entry(options, kProvidersKey).empty(); }

}  // namespace quorvel::standin
