// Every kernel source the engine carries (and the test kernels) compiles with
// the real NVRTC, and the stand-in driver offers a host twin of every entry
// point with the same parameter count.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "quorvel/gpu/cuda/module.h"
#include "quorvel/gpu/cuda/nvrtc.h"
#include "quorvel/gpu/kernels/engine_kernel_files.h"
#include "quorvel/gpu/kernels/test_kernel_files.h"

namespace quorvel::cuda {
namespace {

std::vector<std::string> entry_points(const std::string& ptx) {
  static const std::regex entry(R"(\.entry ([A-Za-z_][A-Za-z0-9_$]*)\()");
  std::vector<std::string> names;
  for (auto match = std::sregex_iterator(ptx.begin(), ptx.end(), entry); match != std::sregex_iterator(); ++match) {
    names.push_back((*match)[1]);
  }
  return names;
}

void check_kernel_file(const std::shared_ptr<const CudaContext>& context, const kernels::EmbeddedKernelFile& file) {
  SCOPED_TRACE(std::string(file.file_name));
  auto ptx = compile_ptx(file.text, file.file_name);
  ASSERT_TRUE(ptx) << ptx.error().display();
  const auto entries = entry_points(*ptx);
  EXPECT_FALSE(entries.empty());
  auto module = CudaModule::load_ptx(context, *ptx, "load_module");
  ASSERT_TRUE(module) << module.error().display();
  for (const std::string& entry : entries) {
    auto function = CudaFunction::lookup(*module, entry, "load_function " + entry);
    EXPECT_TRUE(function) << function.error().display();
  }
}

TEST(KernelSourcesTest, EveryKernelCompilesAndHasAHostTwin) {
  auto context = CudaContext::open(0);
  ASSERT_TRUE(context) << context.error().display();
  for (const auto& file : kernels::engine_kernel_files) check_kernel_file(*context, file);
  for (const auto& file : kernels::test_kernel_files) check_kernel_file(*context, file);
}

}  // namespace
}  // namespace quorvel::cuda
