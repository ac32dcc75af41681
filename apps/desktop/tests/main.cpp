// The tests' entry: the program's background threads live for the life of the process, as in
// `kivo` itself, so the process ends without running static destructors under them (the tests'
// temporary folder is removed here, since its remover is one of those destructors).
#include <cstdio>
#include <cstdlib>

#include <gtest/gtest.h>

#include "kivo/core/lock_order.hpp"
#include "kivo/core/log.hpp"
#include "kivo/testing/fresh_dir.hpp"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // The settings-before-store lock order is checked in every test, whatever the build.
  kivo::lock_order::set_checking(true);
  const int rc = RUN_ALL_TESTS();
  kivo::log::flush();
  std::fflush(nullptr);
  std::error_code ec;
  std::filesystem::remove_all(kivo::testing::test_root(), ec);
  std::_Exit(rc);
}
