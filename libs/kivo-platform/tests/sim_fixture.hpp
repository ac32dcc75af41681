#pragma once
// A simulated desktop with a few applications, shared by the delivery tests.
#include <gtest/gtest.h>

#include "kivo/platform/sim_desktop.hpp"
#include "kivo/testing/log_capture.hpp"

namespace kivo::platform::testing {

using kivo::testing::LogCapture;

struct DesktopFixture : ::testing::Test {
  kivo::ManualClock clock;
  SimDesktop sim{clock};
  WindowHandle editor = 0, other_editor = 0, notepad = 0, slack = 0, admin = 0, kivo_main = 0;

  static SimWindow window(std::string class_name, std::uint32_t pid, bool elevated = false) {
    SimWindow w;
    w.class_name = std::move(class_name);
    w.pid = pid;
    w.elevated = elevated;
    return w;
  }

  void SetUp() override {
    LogCapture::shared().mark();
    sim.add_process(10, "C:\\Program Files\\Editor\\Editor.EXE");
    sim.add_process(11, "C:\\Windows\\notepad.exe");
    sim.add_process(12, "C:\\Users\\me\\AppData\\Local\\slack\\slack.exe");
    sim.add_process(13, "C:\\Windows\\regedit.exe", 0, /*readable=*/false);
    sim.add_process(14, "C:\\Program Files\\Kivo\\kivo.exe");
    sim.add_process(15, "C:\\Tools\\Writer.exe");
    editor = sim.add_window(window("EditorWindow", 10));
    other_editor = sim.add_window(window("WriterWindow", 15));
    notepad = sim.add_window(window("Notepad", 11));
    slack = sim.add_window(window("Chrome_WidgetWin_1", 12));
    admin = sim.add_window(window("RegEdit_RegEdit", 13, true));
    kivo_main = sim.add_window(window("KivoMain", 14));
    sim.set_foreground(editor);
  }

  // Key events of every input call so far, as counts.
  std::vector<std::size_t> call_sizes() const {
    std::vector<std::size_t> out;
    for (auto& c : sim.input_calls()) out.push_back(c.size());
    return out;
  }
};

}  // namespace kivo::platform::testing
