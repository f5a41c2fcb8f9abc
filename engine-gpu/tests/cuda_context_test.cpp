// Opening the CUDA context and reading the device's identity through the
// engine's loader, on the stand-in driver.
#include <gtest/gtest.h>

#include <thread>

#include "quorvel/gpu/cuda/context.h"
#include "quorvel/gpu/cuda/device_buffer.h"
#include "quorvel/gpu/cuda/event.h"
#include "scoped_environment.h"

namespace quorvel::cuda {
namespace {

// Exercises the context, stream, event and library wrappers against a simulated driver.
// Environment variables steer that driver: one sets the compute capability it reports, another
// names an entry point and the error it should return, each held by a scoped object. Failures are
// compared as whole display texts, so the tests also fix which label, ordinal or library name
// reaches the caller.
TEST(CudaContextTest, ReportsTheDeviceIdentity) {
  auto context = CudaContext::open(0);
  ASSERT_TRUE(context) << context.error().display();
  EXPECT_EQ((*context)->ordinal(), 0);
  auto name = (*context)->device_name("ctx.name");
  ASSERT_TRUE(name) << name.error().display();
  EXPECT_EQ(*name, "Quorvel CPU Stand-in");
  auto capability = (*context)->compute_capability("ctx.compute_capability");
  ASSERT_TRUE(capability) << capability.error().display();
  EXPECT_EQ(*capability, (ComputeCapability{8, 6}));
}

TEST(CudaContextTest, ComputeCapabilityFollowsTheStandinSetting) {
  auto context = CudaContext::open(0);
  ASSERT_TRUE(context) << context.error().display();
  {
    // The context is already open here, so the match shows that the setting is read at each query
    // and not kept from the opening. The inner block ends this setting before the same variable is
    // set again.
    const testing::ScopedEnvironment capability("QUORVEL_STANDIN_COMPUTE_CAPABILITY", "7.5");
    EXPECT_EQ((*context)->compute_capability("ctx.compute_capability").value(), (ComputeCapability{7, 5}));
  }
  const testing::ScopedEnvironment capability("QUORVEL_STANDIN_COMPUTE_CAPABILITY", "seven");
  auto unreadable = (*context)->compute_capability("ctx.compute_capability");
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().display(),
            "ONNX Runtime error: ctx.compute_capability: CUDA_ERROR_INVALID_VALUE (invalid argument)");
}

TEST(CudaContextTest, CreationFailuresNameTheOrdinal) {
  struct Case {
    const char* name;
    int ordinal;
    const char* failing_entry_point;
    const char* expected;
  };
  // Ordinal 1 fails with no injected error. A failure inside cuInit adds that call's name after
  // the ordinal, while running out of memory has a text of its own, without ordinal or call.
  const Case cases[] = {
      {"absent device", 1, nullptr,
       "ONNX Runtime error: CUDA context creation (1): CUDA_ERROR_INVALID_DEVICE (invalid device ordinal)"},
      {"driver without devices", 0, "cuInit:CUDA_ERROR_NO_DEVICE",
       "ONNX Runtime error: CUDA context creation (0): cuInit: CUDA_ERROR_NO_DEVICE (no CUDA-capable device is "
       "detected)"},
      {"context refused", 0, "cuDevicePrimaryCtxRetain:CUDA_ERROR_OUT_OF_MEMORY",
       "out of memory: an unknown number of bytes could not be allocated"},
  };
  for (const Case& test_case : cases) {
    // Declared outside the if so that the setting outlives it and still holds during open; it ends
    // with the iteration, so a case's failure does not reach the next.
    std::optional<testing::ScopedEnvironment> failure;
    if (test_case.failing_entry_point != nullptr) {
      failure.emplace("QUORVEL_STANDIN_CUDA_FAIL", test_case.failing_entry_point);
    }
    auto context = CudaContext::open(test_case.ordinal);
    ASSERT_FALSE(context) << test_case.name;
    EXPECT_EQ(context.error().display(), test_case.expected) << test_case.name;
  }
}

TEST(CudaContextTest, StreamsAndEventsOrderWork) {
  auto context = CudaContext::open(0);
  ASSERT_TRUE(context) << context.error().display();
  auto stream = CudaStream::create(*context, "stream");
  ASSERT_TRUE(stream) << stream.error().display();
  auto event = CudaEvent::create(*context, "event");
  ASSERT_TRUE(event) << event.error().display();
  // Recording comes first because CUDA treats a wait on an event that was never recorded as
  // already complete.
  EXPECT_TRUE(event->record(*stream, "record"));
  EXPECT_TRUE(event->synchronize("wait"));
  EXPECT_TRUE(stream->synchronize("synchronize"));

  // Set only now, as the stream above must be created successfully. The refusal does not carry the
  // label "audio stream".
  const testing::ScopedEnvironment failure("QUORVEL_STANDIN_CUDA_FAIL", "cuStreamCreate:CUDA_ERROR_OUT_OF_MEMORY");
  auto refused = CudaStream::create(*context, "audio stream");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "out of memory: an unknown number of bytes could not be allocated");
}

TEST(CudaContextTest, WrappersMakeTheContextCurrentOnTheirThread) {
  auto context = CudaContext::open(0);
  ASSERT_TRUE(context) << context.error().display();
  std::string bare_call;
  std::string wrapped_call;
  std::thread worker([&] {
    // A new thread has no current context until a wrapper makes it current.
    CUdeviceptr pointer = 0;
    // This goes straight to the driver's entry point, past the wrappers. It must run before the
    // alloc below, which makes the context current on this thread.
    bare_call = (*context)->driver().describe((*context)->driver().api().cuMemAlloc_v2(&pointer, 16));
    auto buffer = DeviceBuffer::alloc(CudaStream::default_stream(*context), 16, "alloc");
    wrapped_call = buffer ? "allocated" : buffer.error().display();
  });
  // Both strings are written by the worker without a lock, so they may be read only after the
  // join.
  worker.join();
  EXPECT_EQ(bare_call, "CUDA_ERROR_INVALID_CONTEXT (invalid device context)");
  EXPECT_EQ(wrapped_call, "allocated");
}

TEST(DynamicLibraryTest, NamesEveryCandidateAndTheMissingSymbol) {
  // The message lists all candidates in the order given, but the loader's reason is that of the
  // last one, libquorvel_absent.so.1.
  auto missing = DynamicLibrary::open({"libquorvel_absent.so.2", "libquorvel_absent.so.1"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(),
            "ONNX Runtime error: libquorvel_absent.so.2, libquorvel_absent.so.1 could not be loaded: "
            "libquorvel_absent.so.1: cannot open shared object file: No such file or directory");

  // The absent first candidate is passed over, and name() gives the one that opened, which the
  // missing-symbol error then repeats.
  auto library = DynamicLibrary::open({"libquorvel_absent.so.2", "libm.so.6"});
  ASSERT_TRUE(library) << library.error().display();
  EXPECT_EQ(library->name(), "libm.so.6");
  EXPECT_TRUE(library->symbol("cosf"));
  auto symbol = library->symbol("quorvel_absent_symbol");
  ASSERT_FALSE(symbol);
  EXPECT_EQ(symbol.error().display(), "ONNX Runtime error: libm.so.6: missing symbol quorvel_absent_symbol");
}

}  // namespace
}  // namespace quorvel::cuda
