// The tests' entry: the program's background threads live for the life of the process, as in
// `kivo` itself, so the process ends without running static destructors under them.
#include <cstdio>
#include <cstdlib>

#include <gtest/gtest.h>

#include "kivo/core/log.hpp"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  const int rc = RUN_ALL_TESTS();
  kivo::log::flush();
  std::fflush(nullptr);
  std::_Exit(rc);
}
