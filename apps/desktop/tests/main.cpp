// The tests' entry: the program's background threads live for the life of the process, as in
// `kivo` itself, so the process ends without running static destructors under them (the tests'
// temporary folder is removed here, since its remover is one of those destructors), and ends what
// the tests' programs left running.
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include "kivo/core/lock_order.hpp"
#include "kivo/core/log.hpp"
#include "kivo/ipc/dispatch.hpp"
#include "kivo/testing/fresh_dir.hpp"
#include "kivo/testing/servers.hpp"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // What the programs the tests start leave behind when they end comes to this process rather than
  // to init: a test can see it, and what is left at the end is ended here.
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  // The settings-before-store lock order is checked in every test, whatever the build.
  kivo::lock_order::set_checking(true);
  // Every answer of every call is held to the type its command's binder declares.
  kivo::ipc::set_answer_checking(true);
  const int rc = RUN_ALL_TESTS();
  kivo::log::flush();
  std::fflush(nullptr);
  for (const auto& p : kivo::testing::children_running()) {
    std::fprintf(stderr, "a test left a process running; ending it: %s\n", p.c_str());
    const pid_t pid = std::stoi(p);
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
  while (::waitpid(-1, nullptr, WNOHANG) > 0) {
  }
  std::error_code ec;
  std::filesystem::remove_all(kivo::testing::test_root(), ec);
  std::_Exit(rc);
}
