// Removes this test program's temporary folder once every test has run.
#include <gtest/gtest.h>

#include "kivo/testing/fresh_dir.hpp"

namespace {

class RemoveTestRoot final : public ::testing::Environment {
 public:
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(kivo::testing::test_root(), ec);
  }
};

[[maybe_unused]] auto* const registered = ::testing::AddGlobalTestEnvironment(new RemoveTestRoot);

}  // namespace
