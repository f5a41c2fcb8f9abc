// Device buffers through the engine's driver layer, and the stand-in driver's
// bounds checks and size cap.
#include <gtest/gtest.h>

#include <vector>

#include "quorvel/gpu/cuda/device_buffer.h"
#include "scoped_environment.h"

namespace quorvel::cuda {
namespace {

// Device buffers are allocated, copied, filled and freed, and the tests check both the bytes that
// arrive and the driver's answer to ranges that do not fit. The fixture opens device 0 and takes
// its default stream. Some tests go through DeviceBuffer, while others call the raw driver table
// on addresses taken from live buffers to get ranges the buffer would not normally ask for. The
// later tests depend on when a buffer is released, because its block can then serve the next
// request.
class DeviceMemoryTest : public ::testing::Test {
 protected:
  // A fatal failure here makes googletest skip the test body, so the tests can dereference stream_
  // without checking it.
  void SetUp() override {
    auto opened = CudaContext::open(0);
    ASSERT_TRUE(opened) << opened.error().display();
    context_ = *opened;
    stream_.emplace(CudaStream::default_stream(context_));
  }

  const DriverApi& api() const { return context_->driver().api(); }
  std::string describe(CUresult result) const { return context_->driver().describe(result); }

  std::shared_ptr<const CudaContext> context_;
  // Declared after context_, so it is destroyed first and the context outlives it. It is optional
  // because it can be built only once the context is open.
  std::optional<CudaStream> stream_;
};

TEST_F(DeviceMemoryTest, CopiesRoundTripThroughZeroFilledBuffers) {
  const std::vector<float> values{1.5f, -2.0f, 3.25f};
  auto source = clone_htod<float>(*stream_, values, "upload");
  ASSERT_TRUE(source) << source.error().display();
  auto target = DeviceBuffer::alloc_zeros(*stream_, 6 * sizeof(float), "target");
  ASSERT_TRUE(target) << target.error().display();
  auto copied =
      target->copy_from_device(*stream_, 2 * sizeof(float), *source, sizeof(float), 2 * sizeof(float), "device copy");
  ASSERT_TRUE(copied) << copied.error().display();

  // Filled with -1 so that an element the copy missed cannot pass for one of the buffer's zeros.
  // The device copy takes elements 1 and 2 of the source and puts them at 2 and 3 of the target.
  std::vector<float> read(6, -1.0f);
  ASSERT_TRUE(copy_to_host<float>(*stream_, *target, read, "read back"));
  ASSERT_TRUE(stream_->synchronize("synchronize"));
  EXPECT_EQ(read, (std::vector<float>{0.0f, 0.0f, -2.0f, 3.25f, 0.0f, 0.0f}));
}

TEST_F(DeviceMemoryTest, StandinChecksCopiesAgainstTheAllocationTheyTouch) {
  auto buffer = DeviceBuffer::alloc_zeros(*stream_, 16, "buffer");
  ASSERT_TRUE(buffer) << buffer.error().display();
  auto other = DeviceBuffer::alloc_zeros(*stream_, 16, "other");
  ASSERT_TRUE(other) << other.error().display();
  const CUdeviceptr base = buffer->device_pointer();
  std::vector<std::byte> host(64);
  // Host memory that the driver does not track, as ONNX Runtime's outputs are.
  const auto host_address = reinterpret_cast<CUdeviceptr>(host.data());
  struct Case {
    const char* name;
    CUresult result;
    CUresult expected;
  };
  // The calls run in order while this array is initialized, and the loop below only compares their
  // results. The buffers hold 16 bytes: 8 bytes from offset 8 end exactly at the limit, while 9
  // bytes reach 17 and are refused. The refused free leaves the buffer owning its block.
  const Case cases[] = {
      {"upload that fits", api().cuMemcpyHtoDAsync_v2(base + 8, host.data(), 8, nullptr), kCudaSuccess},
      {"upload past the end", api().cuMemcpyHtoDAsync_v2(base + 8, host.data(), 9, nullptr), 1},
      {"download past the end", api().cuMemcpyDtoHAsync_v2(host.data(), base, 17, nullptr), 1},
      {"download from host memory", api().cuMemcpyDtoHAsync_v2(host.data() + 32, host_address, 32, nullptr),
       kCudaSuccess},
      {"device copy from a too short source",
       api().cuMemcpyDtoDAsync_v2(other->device_pointer(), base + 4, 16, nullptr), 1},
      {"device copy into host memory", api().cuMemcpyDtoDAsync_v2(host_address, base, 16, nullptr), kCudaSuccess},
      {"memset past the end", api().cuMemsetD8Async(base + 15, 0, 2, nullptr), 1},
      {"copy from the null address", api().cuMemcpyDtoHAsync_v2(host.data(), 0, 4, nullptr), 1},
      {"free of an address inside an allocation", api().cuMemFree_v2(base + 4), 1},
  };
  for (const Case& test_case : cases) {
    // Comparing the descriptions instead of the codes makes a failed check print the error's name.
    EXPECT_EQ(describe(test_case.result), describe(test_case.expected)) << test_case.name;
  }
  EXPECT_EQ(describe(1), "CUDA_ERROR_INVALID_VALUE (invalid argument)");
}

TEST_F(DeviceMemoryTest, AllocationsBeyondTheCapFail) {
  const testing::ScopedEnvironment cap("QUORVEL_STANDIN_DEVICE_MEMORY_BYTES", "4096");
  auto first = DeviceBuffer::alloc_zeros(*stream_, 4000, "first");
  ASSERT_TRUE(first) << first.error().display();
  // 4000 + 100 = 4100 bytes exceed the cap of 4096. The error reports the requested size and not
  // the label passed here.
  auto second = DeviceBuffer::alloc_zeros(*stream_, 100, "alloc_zeros (second)");
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().display(), "out of memory: 100 bytes could not be allocated");
  // The replacement is allocated while the 4000 bytes are still held, and 4016 stays below the
  // cap. The assignment then releases the old block, which makes room for the next 4000.
  first = DeviceBuffer::alloc(*stream_, 16, "replacement").value();
  EXPECT_TRUE(DeviceBuffer::alloc_zeros(*stream_, 4000, "after release"));
}

TEST_F(DeviceMemoryTest, AReusedBlockIsBoundedByItsNewSize) {
  // Kept outside the inner scope, whose end frees the buffer, so the address can be compared with
  // that of the next allocation.
  CUdeviceptr first_address = 0;
  {
    auto first = DeviceBuffer::alloc(*stream_, 1000, "first");
    ASSERT_TRUE(first) << first.error().display();
    first_address = first->device_pointer();
  }
  // Freed blocks are cached by size class: 900 bytes take the block of 1000.
  auto second = DeviceBuffer::alloc(*stream_, 900, "second");
  ASSERT_TRUE(second) << second.error().display();
  // Fatal, because the cases below write through first_address and mean something only if the
  // second buffer now lives there.
  ASSERT_EQ(second->device_pointer(), first_address);
  struct Case {
    const char* name;
    CUresult result;
    CUresult expected;
  };
  // The range from 950 to 958 lies inside the old 1000 bytes but beyond the new 900, so it would
  // pass if the bound were still the old size.
  const Case cases[] = {
      {"memset of the new size", api().cuMemsetD8Async(first_address, 0, 900, nullptr), kCudaSuccess},
      {"memset one byte past the new size", api().cuMemsetD8Async(first_address, 0, 901, nullptr), 1},
      {"memset where the old allocation ended", api().cuMemsetD8Async(first_address + 950, 0, 8, nullptr), 1},
  };
  for (const Case& test_case : cases) {
    EXPECT_EQ(describe(test_case.result), describe(test_case.expected)) << test_case.name;
  }
}

TEST_F(DeviceMemoryTest, AFreedBlockServesTheNextRequestOfNearlyItsSize) {
  // Uploads follow their input's length (a recording's samples): unless a
  // freed block serves a request a little smaller or larger, each new length
  // leaves one more block in the stand-in's cache.
  struct Case {
    const char* name;
    std::size_t first_bytes;
    std::size_t second_bytes;
  };
  // The first case asks for more than was freed, 5000 after 4500, so it can pass only if the block
  // was made larger than requested. The others ask for less. One second of 16 kHz float samples is
  // 16000 * 4 = 64000 bytes.
  const Case cases[] = {
      {"a few KiB", 4500, 5000},
      {"a second of 16 kHz samples, then a little less", 64000, 60000},
      {"two seconds, then a little less", 131000, 125000},
      {"megabytes", 1300000, 1200000},
  };
  for (const Case& test_case : cases) {
    CUdeviceptr first_address = 0;
    {
      auto first = DeviceBuffer::alloc(*stream_, test_case.first_bytes, "first");
      ASSERT_TRUE(first) << first.error().display();
      first_address = first->device_pointer();
    }
    auto second = DeviceBuffer::alloc(*stream_, test_case.second_bytes, "second");
    ASSERT_TRUE(second) << second.error().display();
    // Not fatal, so a size range that misses the cache does not hide the results of the others.
    EXPECT_EQ(second->device_pointer(), first_address) << test_case.name;
  }
}

}  // namespace
}  // namespace quorvel::cuda
