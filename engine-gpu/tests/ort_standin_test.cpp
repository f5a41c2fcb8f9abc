// The libonnxruntime.so.1 stand-in as the engine meets it: the table it hands
// out, the GPU providers it records and the memory it calls "Cuda".
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "ort_test_support.h"
#include "quorvel/gpu/ort/memory_info.h"
#include "quorvel/gpu/ort/provider_options.h"
#include "quorvel/gpu/ort/session_options.h"

namespace quorvel::ort {
namespace {

using testing::test_runtime;

// Gives an entry's value, or a marker that cannot be confused with an empty entry when the size
// query fails. The caller owns the status of a failed call, so it is released before returning. On
// success the size includes the closing NUL, which the final resize removes.
std::string config_entry(const SessionOptions& options, const char* key) {
  const OrtApi& api = test_runtime().library.api();
  size_t size = 0;
  if (OrtStatus* status = api.GetSessionConfigEntry(options.get(), key, nullptr, &size); status != nullptr) {
    api.ReleaseStatus(status);
    return "<absent>";
  }
  std::string value(size, '\0');
  EXPECT_EQ(api.GetSessionConfigEntry(options.get(), key, value.data(), &size), nullptr);
  value.resize(size - 1);
  return value;
}

// Looks at the library from outside the engine's wrapper: a version above the header's gives null,
// while version 1 and the header's own both give the address of the table the engine uses.
TEST(OrtStandinTest, GetApiRefusesLevelsAboveTheHeaderAndHandsOutOnePatchedTable) {
  // Must come before dlopen: RTLD_NOLOAD gives a handle only for a library already in the process,
  // and test_runtime() makes sure that it is.
  const OrtApi& engine_table = test_runtime().library.api();
  void* library = dlopen("libonnxruntime.so.1", RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
  ASSERT_NE(library, nullptr);
  auto get_api_base = reinterpret_cast<const OrtApiBase* (*)()>(dlsym(library, "OrtGetApiBase"));
  ASSERT_NE(get_api_base, nullptr);
  const OrtApiBase* base = get_api_base();
  EXPECT_EQ(base->GetApi(ORT_API_VERSION + 1), nullptr);
  EXPECT_EQ(base->GetApi(1), &engine_table);
  EXPECT_EQ(base->GetApi(ORT_API_VERSION), &engine_table);
  // RTLD_NOLOAD still adds a reference, so this gives back the test's own and leaves the engine's
  // in place.
  dlclose(library);
}

TEST(OrtStandinTest, RecordsEveryAppendedGpuProviderWithItsOptionsInOrder) {
  const OrtLibrary& library = test_runtime().library;
  auto options = SessionOptions::create(library);
  ASSERT_TRUE(options);
  const std::vector<ProviderOption> tensorrt_options = {
      {"device_id", "0"}, {"trt_fp16_enable", "1"}, {"trt_engine_cache_path", "/tmp/cache"}, {"trt_fp16_enable", "0"}};
  auto tensorrt = TensorRtProviderOptions::create(library, tensorrt_options);
  ASSERT_TRUE(tensorrt);
  auto cuda = CudaProviderOptions::create(library, std::vector<ProviderOption>{{"device_id", "0"}});
  ASSERT_TRUE(cuda);
  // A key set twice keeps its first place and its last value, as a key/value map would.
  EXPECT_EQ(*tensorrt->text(), "device_id=0;trt_fp16_enable=0;trt_engine_cache_path=/tmp/cache;");

  // The recorded names follow the order of these calls. The CPU provider is appended too but is
  // not listed.
  ASSERT_TRUE(options->append_provider(*tensorrt));
  ASSERT_TRUE(options->append_provider(*cuda));
  ASSERT_TRUE(options->append_cpu_provider(false));

  EXPECT_EQ(config_entry(*options, "quorvel_standin.execution_providers"), "TensorRT,CUDA");
  EXPECT_EQ(config_entry(*options, "quorvel_standin.tensorrt_provider_options"),
            "device_id=0;trt_fp16_enable=0;trt_engine_cache_path=/tmp/cache;");
  EXPECT_EQ(config_entry(*options, "quorvel_standin.cuda_provider_options"), "device_id=0;");
}

// Sets an option whose value is an address and reads it back in two ways: as a pointer through the
// by-name getter, and as decimal digits in the options text, after the pair set at creation.
TEST(OrtStandinTest, PointerValuedOptionsReadBackAsTheyWereSet) {
  const OrtApi& api = test_runtime().library.api();
  auto cuda = CudaProviderOptions::create(test_runtime().library, std::vector<ProviderOption>{{"device_id", "0"}});
  ASSERT_TRUE(cuda);
  auto* options = const_cast<OrtCUDAProviderOptionsV2*>(cuda->get());
  int stream_stand_in = 0;
  ASSERT_EQ(api.UpdateCUDAProviderOptionsWithValue(options, "user_compute_stream", &stream_stand_in), nullptr);
  void* read_back = nullptr;
  ASSERT_EQ(api.GetCUDAProviderOptionsByName(options, "user_compute_stream", &read_back), nullptr);
  EXPECT_EQ(read_back, &stream_stand_in);
  EXPECT_EQ(*cuda->text(), "device_id=0;user_compute_stream=" +
                               std::to_string(reinterpret_cast<std::uintptr_t>(&stream_stand_in)) + ";");

  // Asking for an option that was not set returns an error status, which the test must release
  // after reading its message.
  OrtStatus* unset = api.GetCUDAProviderOptionsByName(options, "gpu_external_alloc", &read_back);
  ASSERT_NE(unset, nullptr);
  EXPECT_STREQ(api.GetErrorMessage(unset), "provider option 'gpu_external_alloc' is not set");
  api.ReleaseStatus(unset);
}

TEST(OrtStandinTest, CudaMemoryInfoDescribesHostMemory) {
  const OrtApi& api = test_runtime().library.api();
  auto device = MemoryInfo::cuda_device(test_runtime().library, 0);
  ASSERT_TRUE(device);
  const char* name = nullptr;
  ASSERT_EQ(api.MemoryInfoGetName(device->get(), &name), nullptr);
  EXPECT_STREQ(name, "Cpu");
}

// Runs the probe in a clean environment; returns its stdout and stderr together.
std::string run_probe(const std::string& environment) {
  const std::string standin = QUORVEL_STANDIN_DIR;
  // env -i clears the inherited variables, so a QUORVEL_STANDIN_ONNXRUNTIME_PATH in the
  // developer's shell cannot change the outcome.
  const std::string command = "env -i LD_LIBRARY_PATH=" + standin + " " + environment + " " + standin +
                              "/onnxruntime-probe/quorvel_ort_standin_probe 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  std::string output;
  char buffer[512];
  // Reads until end of file; pclose then waits for the command and returns its exit status. Status
  // 0 is expected even where the probe prints "no API table".
  for (size_t count; (count = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0;) output.append(buffer, count);
  EXPECT_EQ(pclose(pipe), 0) << output;
  return output;
}

TEST(OrtStandinTest, OpensTheRealLibraryOnlyWhereItIs) {
  const std::string shim = std::string(QUORVEL_STANDIN_DIR) + "/libonnxruntime.so.1";
  EXPECT_EQ(run_probe(""), "API table\n");
  EXPECT_EQ(run_probe("QUORVEL_STANDIN_ONNXRUNTIME_PATH=" + shim),
            "onnxruntime stand-in: " + shim + " is the stand-in itself, not the real ONNX Runtime\nno API table\n");
  EXPECT_EQ(run_probe("QUORVEL_STANDIN_ONNXRUNTIME_PATH=/nonexistent/libonnxruntime.so"),
            "onnxruntime stand-in: cannot open the real ONNX Runtime: /nonexistent/libonnxruntime.so: cannot open "
            "shared object file: No such file or directory\nno API table\n");
}

}  // namespace
}  // namespace quorvel::ort
