// The tests that hold exactly only on the stand-ins tell them from the real
// libraries by the file the loader opened; under CTest the stand-ins come
// first on the library path, so that check must see them there.
#include "standin_libraries.h"

#include <gtest/gtest.h>

#include "quorvel/gpu/cuda/cublas.h"
#include "quorvel/gpu/cuda/cufft.h"

namespace quorvel::testing {
namespace {

TEST(StandinLibrariesTest, ToldFromTheFileTheLoaderOpened) {
  const auto cufft = cuda::Cufft::load();
  ASSERT_TRUE(cufft) << cufft.error().display();
  const auto cublas = cuda::Cublas::load();
  ASSERT_TRUE(cublas) << cublas.error().display();
  EXPECT_TRUE(fft_and_gemm_from_standin());
  // Loaded, but from the system's folders.
  EXPECT_FALSE(loaded_from_standin({"libc.so.6"}));
  EXPECT_FALSE(loaded_from_standin({"libquorvel_never_loaded.so.1"}));
}

}  // namespace
}  // namespace quorvel::testing
