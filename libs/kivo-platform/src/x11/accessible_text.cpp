#include "accessible_text.hpp"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <vector>

#include <gio/gio.h>

#include "kivo/core/log.hpp"

namespace kivo::platform::x11 {

namespace {

constexpr std::string_view kTarget = "kivo_platform::accessible";
// A program that takes longer than this to answer one question is one whose text cannot be read.
constexpr int kCallMs = 250;
// Nor is one whose objects take longer than this to look through: the dictation waits for the walk.
constexpr auto kWalk = std::chrono::milliseconds(400);
// How many objects of a program are looked at for the focused one, at most.
constexpr int kObjects = 600;
// Bits of the first word of an object's state set.
constexpr std::uint32_t kFocused = 1u << 12;
constexpr std::uint32_t kShowing = 1u << 25;
constexpr const char* kRootPath = "/org/a11y/atspi/accessible/root";

struct Object {
  std::string bus, path;
};

using Until = std::chrono::steady_clock::time_point;

// One call that waits for its reply, at most until `until`; null when it failed or did not come in
// time.
GVariant* call(GDBusConnection* c, Until until, const char* bus, const char* path, const char* iface,
               const char* method, GVariant* args, const char* reply) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
  if (left <= 0) {
    if (args) g_variant_unref(g_variant_ref_sink(args));
    return nullptr;
  }
  const int wait_ms = static_cast<int>(std::min<std::int64_t>(kCallMs, left));
  GError* err = nullptr;
  GVariant* r = g_dbus_connection_call_sync(c, bus, path, iface, method, args, G_VARIANT_TYPE(reply),
                                            G_DBUS_CALL_FLAGS_NO_AUTO_START, wait_ms, nullptr, &err);
  if (err) g_error_free(err);
  return r;
}

std::vector<Object> children_of(GDBusConnection* c, Until until, const Object& o) {
  std::vector<Object> out;
  GVariant* r =
      call(c, until, o.bus.c_str(), o.path.c_str(), "org.a11y.atspi.Accessible", "GetChildren", nullptr, "(a(so))");
  if (!r) return out;
  GVariantIter* it = nullptr;
  g_variant_get(r, "(a(so))", &it);
  const gchar* bus = nullptr;
  const gchar* path = nullptr;
  while (g_variant_iter_next(it, "(&s&o)", &bus, &path)) out.push_back({bus, path});
  g_variant_iter_free(it);
  g_variant_unref(r);
  return out;
}

std::uint32_t states_of(GDBusConnection* c, Until until, const Object& o) {
  GVariant* r = call(c, until, o.bus.c_str(), o.path.c_str(), "org.a11y.atspi.Accessible", "GetState", nullptr, "(au)");
  if (!r) return 0;
  GVariantIter* it = nullptr;
  g_variant_get(r, "(au)", &it);
  std::uint32_t first = 0;
  if (!g_variant_iter_next(it, "u", &first)) first = 0;
  g_variant_iter_free(it);
  g_variant_unref(r);
  return first;
}

std::optional<std::uint32_t> pid_of(GDBusConnection* c, Until until, const std::string& bus) {
  GVariant* r = call(c, until, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                     "GetConnectionUnixProcessID", g_variant_new("(s)", bus.c_str()), "(u)");
  if (!r) return std::nullopt;
  std::uint32_t pid = 0;
  g_variant_get(r, "(u)", &pid);
  g_variant_unref(r);
  return pid;
}

// The text before the caret of an object that has a text interface; nullopt for any other.
std::optional<std::string> before_caret(GDBusConnection* c, Until until, const Object& o, int max) {
  GVariant* r = call(c, until, o.bus.c_str(), o.path.c_str(), "org.freedesktop.DBus.Properties", "Get",
                     g_variant_new("(ss)", "org.a11y.atspi.Text", "CaretOffset"), "(v)");
  if (!r) return std::nullopt;
  GVariant* v = nullptr;
  g_variant_get(r, "(v)", &v);
  const gint32 caret = g_variant_is_of_type(v, G_VARIANT_TYPE_INT32) ? g_variant_get_int32(v) : -1;
  g_variant_unref(v);
  g_variant_unref(r);
  if (caret < 0) return std::nullopt;
  if (caret == 0) return std::string();
  r = call(c, until, o.bus.c_str(), o.path.c_str(), "org.a11y.atspi.Text", "GetText",
           g_variant_new("(ii)", caret > max ? caret - max : 0, caret), "(s)");
  if (!r) return std::nullopt;
  const gchar* text = nullptr;
  g_variant_get(r, "(&s)", &text);
  std::string out = text ? text : "";
  g_variant_unref(r);
  return out;
}

// The accessibility bus's address: named by the environment or the display, else by the session
// bus (a bus that is not running is not started for this).
std::string bus_address(const std::string& from_display) {
  if (const char* a = std::getenv("AT_SPI_BUS_ADDRESS"); a && *a) return a;
  if (!from_display.empty()) return from_display;
  const char* session = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (!session || !*session) return "";
  GError* err = nullptr;
  GDBusConnection* c = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
  if (!c) {
    if (err) g_error_free(err);
    return "";
  }
  std::string out;
  if (GVariant* r =
          call(c, Until::max(), "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", nullptr, "(s)")) {
    const gchar* a = nullptr;
    g_variant_get(r, "(&s)", &a);
    out = a ? a : "";
    g_variant_unref(r);
  }
  g_object_unref(c);
  return out;
}

// A connection of our own to the bus at `address`, kept while the address stays the same.
struct Connection {
  std::mutex mu;
  std::string address;
  GDBusConnection* c = nullptr;
};

GDBusConnection* connect(Connection& conn, const std::string& address) {
  if (conn.c && (conn.address != address || g_dbus_connection_is_closed(conn.c))) {
    g_object_unref(conn.c);
    conn.c = nullptr;
  }
  if (!conn.c) {
    GError* err = nullptr;
    conn.c = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &err);
    if (!conn.c) {
      log::debug("cannot reach the accessibility bus", {{"error", err ? err->message : "unknown"}}, kTarget);
      if (err) g_error_free(err);
      return nullptr;
    }
    conn.address = address;
  }
  return conn.c;
}

}  // namespace

std::optional<std::string> text_before_caret_of(std::uint32_t pid, const std::string& from_display, int max) {
  if (pid == 0) return std::nullopt;
  const std::string address = bus_address(from_display);
  if (address.empty()) return std::nullopt;
  static Connection conn;
  std::lock_guard lk(conn.mu);
  GDBusConnection* c = connect(conn, address);
  if (!c) return std::nullopt;
  const Until until = std::chrono::steady_clock::now() + kWalk;
  for (const Object& app : children_of(c, until, {"org.a11y.atspi.Registry", kRootPath})) {
    if (pid_of(c, until, app.bus) != pid) continue;
    // The focused object is looked for among those shown only (a closed menu's items are not).
    std::vector<Object> stack{app};
    for (int seen = 0; !stack.empty() && seen < kObjects; ++seen) {
      const Object o = std::move(stack.back());
      stack.pop_back();
      const std::uint32_t states = states_of(c, until, o);
      if (states & kFocused)
        if (auto text = before_caret(c, until, o, max)) return text;
      if (o.path != app.path && (states & kShowing) == 0) continue;
      auto more = children_of(c, until, o);
      stack.insert(stack.end(), more.rbegin(), more.rend());
    }
  }
  return std::nullopt;
}

}  // namespace kivo::platform::x11
