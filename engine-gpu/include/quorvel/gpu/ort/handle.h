// One owning handle for every ONNX Runtime object: the object's pointer and the
// API table it came from, released through the table when dropped.
#pragma once

#include <onnxruntime_c_api.h>

#include <utility>

namespace quorvel::ort {

// How each object type is released. Release failures cannot be reported from
// a destructor and are dropped.
template <class T>
struct OrtRelease;

template <>
struct OrtRelease<OrtEnv> {
  static void release(const OrtApi& api, OrtEnv* env) { api.ReleaseEnv(env); }
};
template <>
struct OrtRelease<OrtSessionOptions> {
  static void release(const OrtApi& api, OrtSessionOptions* options) { api.ReleaseSessionOptions(options); }
};
template <>
struct OrtRelease<OrtSession> {
  static void release(const OrtApi& api, OrtSession* session) { api.ReleaseSession(session); }
};
template <>
struct OrtRelease<OrtMemoryInfo> {
  static void release(const OrtApi& api, OrtMemoryInfo* info) { api.ReleaseMemoryInfo(info); }
};
template <>
struct OrtRelease<OrtValue> {
  static void release(const OrtApi& api, OrtValue* value) { api.ReleaseValue(value); }
};
template <>
struct OrtRelease<OrtIoBinding> {
  static void release(const OrtApi& api, OrtIoBinding* binding) { api.ReleaseIoBinding(binding); }
};
template <>
struct OrtRelease<OrtTypeInfo> {
  static void release(const OrtApi& api, OrtTypeInfo* info) { api.ReleaseTypeInfo(info); }
};
template <>
struct OrtRelease<OrtTensorTypeAndShapeInfo> {
  static void release(const OrtApi& api, OrtTensorTypeAndShapeInfo* info) { api.ReleaseTensorTypeAndShapeInfo(info); }
};
template <>
struct OrtRelease<OrtCUDAProviderOptionsV2> {
  static void release(const OrtApi& api, OrtCUDAProviderOptionsV2* options) { api.ReleaseCUDAProviderOptions(options); }
};
template <>
struct OrtRelease<OrtTensorRTProviderOptionsV2> {
  static void release(const OrtApi& api, OrtTensorRTProviderOptionsV2* options) {
    api.ReleaseTensorRTProviderOptions(options);
  }
};
// Text that ONNX Runtime allocated with its default allocator (names, option
// texts). Every such text in the engine comes from that allocator.
template <>
struct OrtRelease<char> {
  static void release(const OrtApi& api, char* text);
};

template <class T>
class OrtHandle {
 public:
  // An empty handle.
  OrtHandle() = default;
  // Takes ownership of `object`, which came from `api`.
  OrtHandle(const OrtApi& api, T* object) noexcept : api_(&api), object_(object) {}

  OrtHandle(OrtHandle&& other) noexcept : api_(other.api_), object_(std::exchange(other.object_, nullptr)) {}
  OrtHandle& operator=(OrtHandle&& other) noexcept {
    if (this != &other) {
      reset();
      api_ = other.api_;
      object_ = std::exchange(other.object_, nullptr);
    }
    return *this;
  }
  OrtHandle(const OrtHandle&) = delete;
  OrtHandle& operator=(const OrtHandle&) = delete;
  ~OrtHandle() { reset(); }

  T* get() const noexcept { return object_; }
  // The table the object came from. Precondition: made with a table.
  const OrtApi& api() const noexcept { return *api_; }
  // Gives up ownership; the caller releases the object.
  T* release() noexcept { return std::exchange(object_, nullptr); }
  explicit operator bool() const noexcept { return object_ != nullptr; }

  // Releases the object now; the handle becomes empty.
  void reset() noexcept {
    if (object_ != nullptr) OrtRelease<T>::release(*api_, std::exchange(object_, nullptr));
  }

 private:
  const OrtApi* api_ = nullptr;
  T* object_ = nullptr;
};

}  // namespace quorvel::ort
