// Reading the text before another program's caret over the accessibility bus, against a program on a
// bus of the test's own that answers every question late.
#include "../src/x11/accessible_text.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <unistd.h>

#include "kivo/testing/eventually.hpp"
#include "kivo/testing/fresh_dir.hpp"
#include "kivo/testing/servers.hpp"

using namespace std::chrono_literals;

namespace {

// A program on the bus at argv[1] that stands for the registry and for one application whose
// objects form a chain of 700, each shown and none focused; each question about an object is
// answered after argv[2] ms. It writes how many it was asked to argv[3] after each, and leaves once
// it was asked argv[4] (a walk that does not give up would otherwise ask it 1,400 in turn).
constexpr const char* kSlowProgram = R"py(
import sys
from gi.repository import Gio, GLib
address, delay, out, most = sys.argv[1], int(sys.argv[2]), sys.argv[3], int(sys.argv[4])
xml = ("<node><interface name='org.a11y.atspi.Accessible'>"
       "<method name='GetChildren'><arg type='a(so)' direction='out'/></method>"
       "<method name='GetState'><arg type='au' direction='out'/></method></interface></node>")
iface = Gio.DBusNodeInfo.new_for_xml(xml).interfaces[0]
flags = Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION
bus = Gio.DBusConnection.new_for_address_sync(address, flags, None, None)
me = bus.get_unique_name()
loop = GLib.MainLoop()
asked = 0
def on_call(conn, sender, path, name, method, params, invocation):
    global asked
    if path == "/org/a11y/atspi/accessible/root":
        invocation.return_value(GLib.Variant("(a(so))", ([(me, "/o/0")],)))
        return
    asked += 1
    with open(out, "w") as f:
        f.write(str(asked))
    n = int(path.rsplit("/", 1)[1])
    def answer():
        if method == "GetState":
            invocation.return_value(GLib.Variant("(au)", ([1 << 25, 0],)))
        else:
            invocation.return_value(GLib.Variant("(a(so))", ([(me, "/o/%d" % (n + 1))],)))
        if asked >= most:
            loop.quit()
        return False
    GLib.timeout_add(delay, answer)
bus.register_object("/org/a11y/atspi/accessible/root", iface, on_call, None, None)
for n in range(700):
    bus.register_object("/o/%d" % n, iface, on_call, None, None)
bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
              GLib.Variant("(su)", ("org.a11y.atspi.Registry", 4)), None, 0, -1, None)
with open(out, "w") as f:
    f.write("0")
loop.run()
)py";

std::string file_text(const std::filesystem::path& p) {
  std::ifstream in(p);
  return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace

// A program that answers each question in 100 ms holds the reading for well under a second, not for
// the 1,400 questions its objects would take: the dictation waits for it.
TEST(AccessibleText, AProgramThatAnswersLateIsGivenUpOnAsAWhole) {
  if (!kivo::testing::have_program("dbus-daemon")) GTEST_SKIP() << "dbus-daemon is not installed";
  if (kivo::testing::run_process({"/usr/bin/python3", "-c", "from gi.repository import Gio"}) != 0)
    GTEST_SKIP() << "GLib for Python is not installed";
  const auto dir = kivo::testing::fresh_dir("a11y-slow");
  // A socket path fits in 108 bytes; the test's folder may not.
  const auto socket = std::filesystem::temp_directory_path() / ("kivo-a11y-slow-" + std::to_string(::getpid()));
  std::filesystem::remove(socket);
  const std::string address = "unix:path=" + socket.string();
  pid_t bus = kivo::testing::spawn_process({"dbus-daemon", "--session", "--nofork", "--address=" + address});
  const auto out = dir / "asked";
  pid_t program = -1;
  struct Stop {
    pid_t& bus;
    pid_t& program;
    std::filesystem::path socket;
    ~Stop() {
      kivo::testing::stop_process(program);
      kivo::testing::stop_process(bus);
      std::filesystem::remove(socket);
      ::unsetenv("AT_SPI_BUS_ADDRESS");
    }
  } stop{bus, program, socket};
  ASSERT_TRUE(kivo::testing::eventually([&] { return std::filesystem::exists(socket); }, 20s)) << "no bus";
  program = kivo::testing::spawn_process({"/usr/bin/python3", "-c", kSlowProgram, address, "100", out.string(), "30"});
  ASSERT_TRUE(kivo::testing::eventually([&] { return file_text(out) == "0"; }, 20s)) << "the program did not start";
  ::setenv("AT_SPI_BUS_ADDRESS", address.c_str(), 1);

  EXPECT_EQ(kivo::platform::x11::text_before_caret_of(static_cast<std::uint32_t>(program), "", 8), std::nullopt);
  // Every answer takes 100 ms at least: within the walk's bound only a few were asked for.
  const int asked = std::stoi(file_text(out));
  EXPECT_LE(asked, 6) << "questions asked of a program that answers each in 100 ms";
}
