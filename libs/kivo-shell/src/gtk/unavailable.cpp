// A build without GTK, WebKitGTK or libsoup: the display shell and the test transport refuse.
#include "kivo/shell/gtk.hpp"
#include "kivo/shell/gtk_testing.hpp"
#include "kivo/shell/test_transport.hpp"

namespace kivo::shell {
namespace gtk {
// Gives fixed answers in place of a display: queries report false or nothing, starting calls
// return an Error, and no state is kept between calls.
bool display_available() { return false; }
bool tray_host_available() { return false; }
void show_error_dialog(std::string_view, std::string_view) {}
Result<void> use_display(Builder&, Options) { return std::unexpected(Error{"this build has no display shell"}); }
std::string page_address(std::string_view page) { return "kivo://localhost/" + std::string(page); }
// Calls `done` before returning, on the caller's thread, so the caller must not hold a lock that
// `done` takes.
void evaluate(const Window&, std::string, std::function<void(std::expected<std::string, std::string>)> done) {
  done(std::unexpected("this build has no display shell"));
}
void load_html(const Window&, const std::string&, const std::string&) {}
std::optional<std::string> current_uri(const Window&) { return std::nullopt; }
bool page_loading(const Window&) { return false; }
std::optional<TrayIconNamed> tray_icon_named(const AppHandle&, std::string_view) { return std::nullopt; }
}  // namespace gtk

// The refusal is in the Result, so check it before using the pointer.
Result<std::shared_ptr<TestTransport>> start_test_transport(const AppHandle&, TestTransportOptions) {
  return std::unexpected(Error{"this build has no test transport"});
}
}  // namespace kivo::shell
