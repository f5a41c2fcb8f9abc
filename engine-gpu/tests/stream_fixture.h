// Fixtures of the CUDA library tests: the engine's device with one stream,
// and that stream with cuFFT loaded.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <utility>

#include "quorvel/gpu/cuda/context.h"
#include "quorvel/gpu/cuda/cufft.h"
#include "quorvel/gpu/cuda/stream.h"

namespace quorvel::cuda {

class StreamFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    auto context = CudaContext::open(0);
    ASSERT_TRUE(context) << context.error().display();
    auto stream = CudaStream::create(*context, "stream");
    ASSERT_TRUE(stream) << stream.error().display();
    stream_ = std::make_shared<const CudaStream>(std::move(*stream));
  }

  std::shared_ptr<const CudaStream> stream_;
};

class CufftFixture : public StreamFixture {
 protected:
  void SetUp() override {
    StreamFixture::SetUp();
    if (HasFatalFailure()) return;
    auto cufft = Cufft::load();
    ASSERT_TRUE(cufft) << cufft.error().display();
    cufft_ = *cufft;
  }

  std::shared_ptr<const Cufft> cufft_;
};

}  // namespace quorvel::cuda
