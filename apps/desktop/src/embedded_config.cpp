// The embedded configuration of the shell: constant values only, nothing read from disk or the
// environment. Built once at start-up on a thread of its own.
#include <stdexcept>

#include "desktop.hpp"
#include "icon_pixels.hpp"
#include "subsystems.hpp"

namespace kivo::desktop {

namespace {

// The origins under which the web view exposes the media scheme and the shell's IPC channel.
constexpr std::string_view kMediaOrigin = "http://kivo-media.localhost";
constexpr std::string_view kIpcOrigin = "http://ipc.localhost";
constexpr std::string_view kDevServer = "http://localhost:1423/";

struct Directive {
  std::string_view name;
  std::string production;
  std::string development;
};

std::vector<Directive> directives() {
  const std::string media_images = std::string(kMediaOrigin) + " kivo-media:";
  const std::string media = "'self' " + media_images;
  const std::string connect = "'self' ipc: " + std::string(kIpcOrigin);
  return {
      {"default-src", "'self'", "'self'"},
      {"script-src", "'self'", "'self' 'unsafe-inline' 'unsafe-eval'"},
      {"style-src", "'self' 'unsafe-inline'", "'self' 'unsafe-inline'"},
      // The media scheme's images too: the poster of a meeting's review video.
      {"img-src", "'self' data: " + media_images, "'self' data: blob: " + media_images},
      {"font-src", "'self' data:", "'self' data:"},
      {"media-src", media, media},
      {"connect-src", connect, connect + " ws://localhost:1423 http://localhost:1423"},
      {"worker-src", "'self' blob:", "'self' blob:"},
      {"frame-src", "'none'", "'none'"},
      {"object-src", "'none'", "'none'"},
      {"base-uri", "'self'", "'self'"},
      {"form-action", "'none'", "'none'"},
  };
}

std::string join_policy(bool dev) {
  std::string out;
  for (const auto& d : directives()) {
    if (!out.empty()) out += "; ";
    out.append(d.name).append(" ").append(dev ? d.development : d.production);
  }
  return out;
}

// A plain check of an absolute http(s) URL with a host; the one parse the configuration makes of
// its development server address.
bool parses_as_url(std::string_view url) {
  const auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return false;
  const auto scheme = url.substr(0, scheme_end);
  if (scheme != "http" && scheme != "https") return false;
  const auto rest = url.substr(scheme_end + 3);
  const auto host_end = rest.find_first_of(":/");
  return host_end != 0 && !rest.empty();
}

shell::Image window_icon() {
  // 16 x 16 RGBA: the application icon, rendered into the program when it is built.
  shell::Image icon;
  icon.width = icon.height = 16;
  icon.rgba.assign(icon_pixels::window_16, icon_pixels::window_16 + 16 * 16 * 4);
  return icon;
}

}  // namespace

std::string production_policy() { return join_policy(false); }
std::string development_policy() { return join_policy(true); }

// What the page of each window reaches, written once beside the window declarations. The main
// window's pages reach every command and event; the overlay's page only listens to the dictation
// events, and the badge's page calls the meeting commands its buttons need. `app_info` serves the
// page that stands in for either while the real one loads. Those two make only small calls, and their
// messages are held to small bounds; the main window's carry pasted text and ontology packs.
std::vector<shell::PageAccess> page_access_table() {
  using List = std::vector<std::string>;
  return {
      {"main", std::nullopt, std::nullopt},
      {"hud", List{"app_info"},
       List{"kivo://state", "kivo://level", "kivo://problem", "kivo://partial", "kivo://code-mode"},
       shell::kSmallCallMessageLimits},
      {"recorder",
       List{"meeting_state", "pause_meeting", "resume_meeting", "stop_meeting", "hide_meeting_badge",
            "nudge_meeting_badge", "app_info"},
       List{"kivo://meeting", "kivo://meeting-problem"}, shell::kSmallCallMessageLimits},
  };
}

shell::Context generate_context(PackagedAssetTable table) {
  shell::Context c;
  // Package texts.
  c.package.product_name = "Kivo";
  c.package.executable_name = "kivo-desktop";
  c.package.package_name = "kivo-desktop";
  c.package.version = std::string(kVersion);
  c.package.authors = "";
  c.package.description = "The desktop host of Kivo: dictation, meetings and notes kept on this machine.";
  c.package.identifier = "app.kivo.desktop";

  // The main window.
  shell::WindowConfig main;
  main.label = "main";
  main.title = "Kivo";
  main.url = "index.html";
  main.width = 1040;
  main.height = 680;
  main.min_width = 900;
  main.min_height = 600;
  main.create = false;
  main.visible = false;
  main.decorations = false;
  main.shadow = true;
  main.transparent = false;
  main.resizable = main.maximizable = main.minimizable = main.closable = true;
  main.focused = main.focusable = true;
  main.always_on_top = false;
  main.skip_taskbar = false;
  main.drag_drop_handler = false;
  main.zoom_hotkeys = false;
  c.windows.push_back(main);

  // Both policies.
  c.security.csp = production_policy();
  c.security.dev_csp = development_policy();
  c.security.freeze_prototype = false;
  c.security.append_script_hashes = true;

  // The development server.
  c.dev_url = std::string(kDevServer);
  if (!parses_as_url(c.dev_url)) throw std::runtime_error("the development server address does not parse");

  // Front-end folder and installer icons.
  c.frontend_dist = "../dist";
  c.bundle_icons = {"icons/icon.ico"};

  // The version, parsed.
  auto v = shell::parse_semver(c.package.version);
  if (!v) throw std::runtime_error("the version does not parse");
  c.package.semver = *v;

  // The permission grants, each to local pages of the named windows.
  const std::vector<std::string> all = {"hud", "main", "recorder"};
  const std::vector<std::string> main_only = {"main"};
  for (const char* op : {"listen", "unlisten"}) c.security.grants.push_back({"event", op, all, true});
  for (const char* op :
       {"close", "minimize", "toggle_maximize", "internal_toggle_maximize", "is_maximized", "start_dragging"})
    c.security.grants.push_back({"window", op, main_only, true});
  // The commands and events of each window's page; a page of any other label reaches nothing.
  c.security.pages = page_access_table();

  // Icon and assets.
  c.default_window_icon = window_icon();
  c.assets.find = [table](std::string_view key) { return table.find_asset(key); };
  c.assets.script_hashes = [table](std::string_view key) {
    std::vector<std::string> out;
    for (const auto& h : table.policy_hashes_for(key))
      if (h.kind == HashKind::script) out.emplace_back(h.text);
    return out;
  };
  return c;
}

}  // namespace kivo::desktop
