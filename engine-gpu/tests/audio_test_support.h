// Shared set-up of the GPU audio tests: a context and a stream of their own on
// the stand-in driver, values uploaded and read back.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "quorvel/gpu/cuda/device_buffer.h"

namespace quorvel::testing {

class AudioGpuTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto context = cuda::CudaContext::open(0);
    ASSERT_TRUE(context) << context.error().display();
    context_ = *context;
    auto stream = cuda::CudaStream::create(context_, "stream");
    ASSERT_TRUE(stream) << stream.error().display();
    stream_ = std::make_shared<const cuda::CudaStream>(std::move(*stream));
  }

  template <class T>
  cuda::DeviceBuffer upload(const std::vector<T>& values) {
    return cuda::clone_htod<T>(*stream_, values, "upload").value();
  }

  std::vector<float> read_back(const cuda::DeviceBuffer& buffer) {
    std::vector<float> values(buffer.size_bytes() / sizeof(float));
    EXPECT_TRUE(cuda::copy_to_host<float>(*stream_, buffer, values, "read back"));
    EXPECT_TRUE(stream_->synchronize("synchronize"));
    return values;
  }

  std::shared_ptr<const cuda::CudaContext> context_;
  std::shared_ptr<const cuda::CudaStream> stream_;
};

}  // namespace quorvel::testing
