// The browser tests' build of the program takes --automation: a WebDriver session
// (WebKitWebDriver) may then drive the pages of its own WebKitGTK windows.
#include "desktop.hpp"

namespace {

[[maybe_unused]] const bool kAutomation = [] {
  kivo::desktop::allow_page_automation();
  return true;
}();

}  // namespace
