// The shell on a display: GTK 3 windows holding WebKitGTK web views, the tray on Ayatana
// AppIndicator, and GLib's main loop serving the shell's queue.
#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include "kivo/core/log.hpp"
#include "kivo/shell/gtk.hpp"
#include "kivo/shell/gtk_testing.hpp"

#include "../core.hpp"
#include "../media_http.hpp"

namespace kivo::shell::gtk {

namespace {

using json = nlohmann::ordered_json;
constexpr std::string_view kHost = "localhost";
constexpr const char* kLogTarget = "kivo_shell::gtk";
// How often a web process measures its own memory against its limit (WebKit's default is 30 s).
constexpr double kWebMemoryPollSeconds = 300.0;
// Marks the page of a window meant to be seen through whose window is opaque (no compositing
// manager runs): its root element carries data-opaque="true", and its style draws square and solid.
constexpr std::string_view kOpaqueWindowScript = "document.documentElement.dataset.opaque = 'true';";
// A page whose web process ends is loaded again at once; one that ends this often within a minute is
// not loaded again until the person says so (a page that cannot stay up would otherwise be loaded
// over and over, and its window would show nothing that could close it).
constexpr std::size_t kPageEndsBeforeAsking = 3;
constexpr auto kPageEndsWindow = std::chrono::minutes(1);
constexpr int kQuitResponse = 1;

std::string origin() { return std::string(kScheme) + "://" + std::string(kHost); }

struct NativeWindow {
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  std::shared_ptr<PageSink> page;
  std::weak_ptr<Window::State> state;
  std::weak_ptr<Core> core;
  std::weak_ptr<NativeWindow> self;  // for work that may run after the window is gone
  double scale = 1.0;
  // The program chose the window's place (a place given in code): the window manager is told so
  // when the window maps, or it places a new window where it likes (at the pointer, centred).
  bool placed_by_program = false;
  // When the page's web process ended within the last minute, and the question asked when it kept
  // ending, while it is open.
  std::deque<std::chrono::steady_clock::time_point> page_ends;
  GtkWidget* notice = nullptr;
  std::string last_uri;  // where the page was when it last ended
  // What the question's Quit button does (absent: the loop ends with code 0).
  std::function<void(const AppHandle&)> quit;
  // A window whose record goes without destroy_window (the application torn down) must not keep
  // signals that point at the freed record.
  ~NativeWindow() {
    if (notice) {
      g_signal_handlers_disconnect_by_data(notice, this);
      gtk_widget_destroy(notice);
    }
    if (view) {
      g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(view), this);
      g_signal_handlers_disconnect_by_data(view, this);
    }
    if (window) {
      g_signal_handlers_disconnect_by_data(window, this);
      gtk_widget_destroy(window);
    }
  }
};

struct NativeTray {
  AppIndicator* indicator = nullptr;
  GtkWidget* menu = nullptr;
  std::map<std::string, GtkWidget*> items;
  std::filesystem::path icon_dir;
  int icon_serial = 0;
};

NativeWindow* native_of(const std::shared_ptr<Window::State>& w) { return static_cast<NativeWindow*>(w->native.get()); }

bool own_origin(const char* uri) {
  if (!uri) return false;
  const std::string prefix = origin() + "/";
  return std::string_view(uri).substr(0, prefix.size()) == prefix;
}

}  // namespace

// Runs `fn` on the loop's thread: at once when called from inside the loop, else at its next turn.
// (Not g_main_context_invoke: from another thread, while the loop is between two turns, it takes the
// context and runs the closure right there, so GTK and WebKit would be called off their thread.)
void run_on_loop(std::function<void()> fn) {
  if (g_main_context_is_owner(g_main_context_default())) {
    fn();
    return;
  }
  media_http::post_to(nullptr, std::move(fn));
}

namespace {

GdkPixbuf* pixbuf_of(const Image& image) {
  if (image.width == 0 || image.height == 0 || image.rgba.size() < std::size_t(image.width) * image.height * 4)
    return nullptr;
  GBytes* bytes = g_bytes_new(image.rgba.data(), image.rgba.size());
  GdkPixbuf* pb = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, int(image.width), int(image.height),
                                            int(image.width) * 4);
  g_bytes_unref(bytes);
  return pb;
}

std::string policy_of(const Core& core, std::string_view key);

void serve_asset(WebKitURISchemeRequest* request, gpointer data) {
  auto* weak = static_cast<std::weak_ptr<Core>*>(data);
  auto core = weak->lock();
  const char* path = webkit_uri_scheme_request_get_path(request);
  const std::string key = path && *path ? path : "/";
  std::optional<std::string> body;
  if (core && core->context.assets.find) body = core->context.assets.find(key);
  if (!body) {
    GError* e = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no packaged file %s", key.c_str());
    webkit_uri_scheme_request_finish_error(request, e);
    g_error_free(e);
    return;
  }
  auto* owned = new std::string(std::move(*body));
  GInputStream* stream = g_memory_input_stream_new_from_data(owned->data(), gssize(owned->size()), [](gpointer) {});
  g_object_set_data_full(G_OBJECT(stream), "kivo-body", owned, [](gpointer p) { delete static_cast<std::string*>(p); });
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, gint64(owned->size()));
  const std::string mime(mime_type_for(key));
  webkit_uri_scheme_response_set_content_type(response, mime.c_str());
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  if (mime == "text/html")
    soup_message_headers_append(headers, "Content-Security-Policy", policy_of(*core, key).c_str());
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

// A GInputStream over a body reader: GIO runs its reads off the loop (the default asynchronous read
// of a stream that is not pollable is a blocking read on a worker thread), one at a time.
struct KivoPullStream {
  GInputStream parent;
  UriBodyReader* reader;
  std::string* pending;
  std::size_t offset;
  bool ended;
};
struct KivoPullStreamClass {
  GInputStreamClass parent_class;
};
G_DEFINE_TYPE(KivoPullStream, kivo_pull_stream, G_TYPE_INPUT_STREAM)

gssize pull_stream_read(GInputStream* stream, void* buffer, gsize count, GCancellable*, GError**) {
  auto* self = reinterpret_cast<KivoPullStream*>(stream);
  while (!self->ended && self->offset >= self->pending->size()) {
    self->pending->clear();
    self->offset = 0;
    if (!(*self->reader)(*self->pending)) self->ended = true;
  }
  if (self->offset >= self->pending->size()) return 0;
  const std::size_t n = std::min<std::size_t>(count, self->pending->size() - self->offset);
  std::memcpy(buffer, self->pending->data() + self->offset, n);
  self->offset += n;
  return gssize(n);
}

void pull_stream_finalize(GObject* object) {
  auto* self = reinterpret_cast<KivoPullStream*>(object);
  delete self->reader;
  delete self->pending;
  G_OBJECT_CLASS(kivo_pull_stream_parent_class)->finalize(object);
}

void kivo_pull_stream_class_init(KivoPullStreamClass* klass) {
  G_INPUT_STREAM_CLASS(klass)->read_fn = pull_stream_read;
  G_OBJECT_CLASS(klass)->finalize = pull_stream_finalize;
}

void kivo_pull_stream_init(KivoPullStream* self) {
  self->reader = nullptr;
  self->pending = new std::string();
  self->offset = 0;
  self->ended = false;
}

GInputStream* pull_stream_new(UriBodyReader reader) {
  auto* self = static_cast<KivoPullStream*>(g_object_new(kivo_pull_stream_get_type(), nullptr));
  self->reader = new UriBodyReader(std::move(reader));
  return G_INPUT_STREAM(self);
}

// Finishes a scheme request with a response (on the loop's thread).
void finish_scheme_request(WebKitURISchemeRequest* request, UriResponse res) {
  GInputStream* stream = nullptr;
  gint64 length = -1;
  if (res.stream) {
    if (res.stream_length) length = gint64(*res.stream_length);
    stream = pull_stream_new(std::move(res.stream));
  } else {
    auto* owned = new std::string(std::move(res.body));
    length = gint64(owned->size());
    stream = g_memory_input_stream_new_from_data(owned->data(), gssize(owned->size()), [](gpointer) {});
    g_object_set_data_full(G_OBJECT(stream), "kivo-body", owned,
                           [](gpointer p) { delete static_cast<std::string*>(p); });
  }
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, length);
  webkit_uri_scheme_response_set_status(response, guint(res.status), nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [k, v] : res.headers) {
    if (k == "content-type" || k == "Content-Type") webkit_uri_scheme_response_set_content_type(response, v.c_str());
    soup_message_headers_append(headers, k.c_str(), v.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

// Another custom scheme of the application (the media scheme): the registered handler answers,
// now or later from any thread; the request is finished on the loop's thread.
struct SchemeBinding {
  std::weak_ptr<Core> core;
  std::string scheme;
};

// Holds a request until it is answered; one that is never answered fails when the last copy goes.
struct PendingSchemeRequest {
  WebKitURISchemeRequest* request;
  std::atomic<bool> answered{false};
  explicit PendingSchemeRequest(WebKitURISchemeRequest* r) : request(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(r))) {}
  ~PendingSchemeRequest() {
    WebKitURISchemeRequest* r = request;
    if (answered) return;
    run_on_loop([r] {
      GError* e = g_error_new(G_IO_ERROR, G_IO_ERROR_FAILED, "the request was not answered");
      webkit_uri_scheme_request_finish_error(r, e);
      g_error_free(e);
      g_object_unref(r);
    });
  }
};

void serve_custom(WebKitURISchemeRequest* request, gpointer data) {
  auto* binding = static_cast<SchemeBinding*>(data);
  auto core = binding->core.lock();
  AsyncUriHandler handler;
  if (core) {
    core->records.with([&](const Core::Records& r) {
      if (auto it = r.schemes.find(binding->scheme); it != r.schemes.end()) handler = it->second;
    });
  }
  if (!handler) {
    GError* e = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no handler");
    webkit_uri_scheme_request_finish_error(request, e);
    g_error_free(e);
    return;
  }
  UriRequest req;
  req.method =
      webkit_uri_scheme_request_get_http_method(request) ? webkit_uri_scheme_request_get_http_method(request) : "GET";
  req.uri = webkit_uri_scheme_request_get_uri(request);
  if (SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(request)) {
    SoupMessageHeadersIter it;
    soup_message_headers_iter_init(&it, h);
    const char *name = nullptr, *value = nullptr;
    while (soup_message_headers_iter_next(&it, &name, &value)) {
      std::string n(name);
      for (auto& c : n) c = char(std::tolower(static_cast<unsigned char>(c)));
      req.headers[n] = value;
    }
  }
  auto pending = std::make_shared<PendingSchemeRequest>(request);
  handler(AppHandle(core), req, [pending](UriResponse res) {
    if (pending->answered.exchange(true)) return;
    WebKitURISchemeRequest* r = pending->request;
    auto shared = std::make_shared<UriResponse>(std::move(res));
    run_on_loop([r, shared] {
      finish_scheme_request(r, std::move(*shared));
      g_object_unref(r);
    });
  });
}

// The other schemes of the application (the media scheme) over HTTP on 127.0.0.1 as well: WebKit's
// media player (GStreamer) loads only http(s), blob, data and file addresses, never a custom
// scheme, so the pages' audio and video elements play "<origin>/<scheme>/<path>?token=<token>".
// The token is made at start-up and known only to the program's own pages (a script of their
// windows); a request without it, for another host, or with another method than GET or HEAD is
// refused. Served on the loop's thread as the transport serves its media route (media_http.hpp):
// one request per connection, ranges the handler's alone, bodies read off the loop piece by piece.
struct MediaServer {
  std::weak_ptr<Core> core;
  SoupServer* server = nullptr;
  std::string origin, host, token;
  std::vector<std::string> schemes;
};

void serve_media_http(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*, gpointer data) {
  auto* media = static_cast<MediaServer*>(data);
  auto plain = [msg](guint status) {
    soup_server_message_set_status(msg, status, nullptr);
    soup_server_message_set_response(msg, "text/plain; charset=utf-8", SOUP_MEMORY_STATIC, "", 0);
  };
  const auto token = media_http::query_value(msg, "token");
  if (media_http::request_header(msg, "Host") != media->host || !token ||
      !media_http::same_secret(*token, media->token))
    return plain(SOUP_STATUS_FORBIDDEN);
  const std::string method = soup_server_message_get_method(msg);
  if (method != "GET" && method != "HEAD") {
    soup_message_headers_append(soup_server_message_get_response_headers(msg), "Allow", "GET, HEAD");
    return plain(SOUP_STATUS_METHOD_NOT_ALLOWED);
  }
  // "/<scheme>/<rest>" is "<scheme>://localhost/<rest>".
  const std::string p = path ? path : "/";
  const auto slash = p.find('/', 1);
  const std::string scheme = p.substr(1, slash == std::string::npos ? std::string::npos : slash - 1);
  auto core = media->core.lock();
  if (!core || std::find(media->schemes.begin(), media->schemes.end(), scheme) == media->schemes.end())
    return plain(SOUP_STATUS_NOT_FOUND);
  media_http::answer_from_scheme(
      msg, AppHandle(core), scheme,
      scheme + "://" + std::string(kHost) + (slash == std::string::npos ? "/" : p.substr(slash)),
      g_main_context_default());
}

class GtkBackend final : public Backend, public std::enable_shared_from_this<GtkBackend> {
 public:
  GtkBackend(std::weak_ptr<Core> core, Options options) : core_(std::move(core)), options_(options) {}

  void init_context() {
    start_media_server();
    // Each web process measures its own memory every poll interval by reading /proc/self/smaps, tens of
    // milliseconds of processor time for a process with WebKit's mappings; at the default 30 s the page
    // processes of an idle Kivo spent most of its idle processor time on it. The system's own memory
    // pressure still reaches them at once from the UI process's monitor.
    WebKitMemoryPressureSettings* memory = webkit_memory_pressure_settings_new();
    webkit_memory_pressure_settings_set_poll_interval(memory, kWebMemoryPollSeconds);
    WebKitWebsiteDataManager* manager = nullptr;
    if (!options_.web_data_dir.empty()) {
      const std::string data = options_.web_data_dir.string();
      const std::string cache = (options_.web_data_dir / "cache").string();
      manager = webkit_website_data_manager_new("base-data-directory", data.c_str(), "base-cache-directory",
                                                cache.c_str(), nullptr);
    }
    context_ = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", manager,
                                               "memory-pressure-settings", memory, nullptr));
    if (manager) g_object_unref(manager);
    webkit_memory_pressure_settings_free(memory);
    if (options_.automation) {
      webkit_web_context_set_automation_allowed(context_, TRUE);
      g_signal_connect(context_, "automation-started", G_CALLBACK(on_automation_started), this);
    }
    WebKitSecurityManager* sm = webkit_web_context_get_security_manager(context_);
    webkit_security_manager_register_uri_scheme_as_secure(sm, std::string(kScheme).c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(sm, std::string(kScheme).c_str());
    auto* weak = new std::weak_ptr<Core>(core_);
    webkit_web_context_register_uri_scheme(context_, std::string(kScheme).c_str(), serve_asset, weak,
                                           [](gpointer p) { delete static_cast<std::weak_ptr<Core>*>(p); });
    if (auto core = core_.lock()) {
      std::vector<std::string> schemes;
      core->records.with([&](const Core::Records& r) {
        for (const auto& [name, h] : r.schemes) schemes.push_back(name);
      });
      for (const auto& name : schemes) {
        if (name == kScheme) continue;
        webkit_security_manager_register_uri_scheme_as_secure(sm, name.c_str());
        webkit_security_manager_register_uri_scheme_as_cors_enabled(sm, name.c_str());
        webkit_web_context_register_uri_scheme(context_, name.c_str(), serve_custom, new SchemeBinding{core_, name},
                                               [](gpointer p) { delete static_cast<SchemeBinding*>(p); });
      }
    }
  }

  void read_monitors() {
    auto core = core_.lock();
    if (!core) return;
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return;
    std::vector<Monitor> list;
    std::optional<std::size_t> primary;
    const int n = gdk_display_get_n_monitors(display);
    GdkMonitor* prim = gdk_display_get_primary_monitor(display);
    for (int i = 0; i < n; ++i) {
      GdkMonitor* m = gdk_display_get_monitor(display, i);
      GdkRectangle g, wa;
      gdk_monitor_get_geometry(m, &g);
      gdk_monitor_get_workarea(m, &wa);
      const int s = gdk_monitor_get_scale_factor(m);
      Monitor mon;
      const char* model = gdk_monitor_get_model(m);
      mon.name = model ? model : "monitor-" + std::to_string(i + 1);
      mon.position = {g.x * s, g.y * s};
      mon.size = {std::uint32_t(g.width * s), std::uint32_t(g.height * s)};
      mon.work_position = {wa.x * s, wa.y * s};
      mon.work_size = {std::uint32_t(wa.width * s), std::uint32_t(wa.height * s)};
      mon.scale_factor = s;
      if (m == prim || (!prim && i == 0)) primary = list.size();
      list.push_back(mon);
    }
    core->records.with([&](Core::Records& r) {
      r.monitors = std::move(list);
      r.primary = primary;
    });
  }

  Result<NativeHandle> create_window(const std::shared_ptr<Window::State>& w) override {
    auto core = core_.lock();
    if (!core) return std::unexpected(Error{"the application is gone"});
    const WindowConfig& c = w->config;
    auto nw = std::make_shared<NativeWindow>();
    nw->self = nw;
    nw->state = w;
    nw->core = core_;

    GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    nw->window = win;
    gtk_window_set_title(GTK_WINDOW(win), c.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(win), int(c.width), int(c.height));
    // A fixed window keeps exactly its size (GTK would otherwise grow it to the web view's natural
    // size); a resizable one keeps at least its minimum.
    if (!c.resizable) {
      GdkGeometry geo{};
      geo.min_width = geo.max_width = int(c.width);
      geo.min_height = geo.max_height = int(c.height);
      gtk_window_set_geometry_hints(GTK_WINDOW(win), nullptr, &geo,
                                    GdkWindowHints(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
    } else if (c.min_width || c.min_height) {
      GdkGeometry geo{};
      geo.min_width = int(c.min_width.value_or(0));
      geo.min_height = int(c.min_height.value_or(0));
      gtk_window_set_geometry_hints(GTK_WINDOW(win), nullptr, &geo, GDK_HINT_MIN_SIZE);
    }
    gtk_window_set_decorated(GTK_WINDOW(win), c.decorations);
    gtk_window_set_deletable(GTK_WINDOW(win), c.closable);
    gtk_window_set_keep_above(GTK_WINDOW(win), c.always_on_top);
    gtk_window_set_skip_taskbar_hint(GTK_WINDOW(win), c.skip_taskbar);
    gtk_window_set_skip_pager_hint(GTK_WINDOW(win), c.skip_taskbar);
    gtk_window_set_accept_focus(GTK_WINDOW(win), c.focusable);
    gtk_window_set_focus_on_map(GTK_WINDOW(win), c.focusable && c.focused);
    // A window above the others that never takes the focus is a notification to the window
    // manager: one that goes by the type neither activates it when it maps nor places it (the
    // focus hint alone does not keep every manager from focusing a window it maps).
    if (!c.focusable && c.always_on_top) gtk_window_set_type_hint(GTK_WINDOW(win), GDK_WINDOW_TYPE_HINT_NOTIFICATION);
    if (c.x && c.y) {
      nw->placed_by_program = true;
      gtk_window_move(GTK_WINDOW(win), int(*c.x), int(*c.y));
    } else
      gtk_window_set_position(GTK_WINDOW(win), GTK_WIN_POS_CENTER);
    // A see-through window needs a compositing manager: without one nothing clears what the window
    // showed before, so a changed text is drawn over the old one. There the window stays opaque.
    GdkScreen* screen = gtk_widget_get_screen(win);
    const bool see_through = c.transparent && gdk_screen_is_composited(screen);
    if (see_through) {
      if (GdkVisual* rgba = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(win, rgba);
      gtk_widget_set_app_paintable(win, TRUE);
    }
    if (core->context.default_window_icon) {
      if (GdkPixbuf* pb = pixbuf_of(*core->context.default_window_icon)) {
        gtk_window_set_icon(GTK_WINDOW(win), pb);
        g_object_unref(pb);
      }
    }

    WebKitUserContentManager* ucm = webkit_user_content_manager_new();
    // A page meant to be seen through learns that its window is opaque here: what it leaves
    // transparent (rounded corners, a fade) would show as the window's plain background.
    if (c.transparent && !see_through) add_script(ucm, kOpaqueWindowScript);
    if (const std::string media = media_script(); !media.empty()) add_script(ucm, media);
    for (const auto& s : c.init_scripts) add_script(ucm, s);
    webkit_user_content_manager_register_script_message_handler(ucm, "kivo");

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_javascript(settings, TRUE);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, options_.page_console);
    webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
    webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

    GtkWidget* view =
        GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager", ucm, "settings",
                                settings, "is-controlled-by-automation", gboolean(options_.automation), nullptr));
    g_object_unref(settings);
    g_object_unref(ucm);
    nw->view = WEBKIT_WEB_VIEW(view);
    if (see_through) {
      GdkRGBA clear{0, 0, 0, 0};
      webkit_web_view_set_background_color(nw->view, &clear);
    }
    gtk_container_add(GTK_CONTAINER(win), view);

    // The page channel of this window.
    auto page = std::make_shared<PageSink>();
    page->label = w->label;
    std::weak_ptr<NativeWindow> weak_nw = nw;
    page->send = [weak_nw](std::string text) {
      run_on_loop([weak_nw, text = std::move(text)] {
        auto n = weak_nw.lock();
        if (!n || !n->view) return;
        const std::string script = "window.dispatchEvent(new CustomEvent(\"kivo-ipc\",{detail:" + text + "}));";
        webkit_web_view_evaluate_javascript(n->view, script.c_str(), gssize(script.size()), nullptr, nullptr, nullptr,
                                            nullptr, nullptr);
      });
    };
    nw->page = page;
    attach_page(*core, page);

    // Signals carry a raw pointer to the record; it lives in the window state until destroy_window.
    NativeWindow* raw = nw.get();
    g_signal_connect(ucm, "script-message-received::kivo", G_CALLBACK(on_script_message), raw);
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), raw);
    g_signal_connect(view, "create", G_CALLBACK(on_create_view), raw);
    g_signal_connect(win, "delete-event", G_CALLBACK(on_delete), raw);
    g_signal_connect(win, "configure-event", G_CALLBACK(on_configure), raw);
    g_signal_connect(win, "window-state-event", G_CALLBACK(on_window_state), raw);
    g_signal_connect(win, "focus-in-event", G_CALLBACK(on_focus_in), raw);
    g_signal_connect(win, "focus-out-event", G_CALLBACK(on_focus_out), raw);
    g_signal_connect(view, "map", G_CALLBACK(on_view_map), raw);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), raw);
    nw->quit = options_.quit;

    w->native = nw;
    gtk_widget_show(view);
    gtk_widget_realize(win);
    // An empty input shape: the window shows but every press lands on the window below.
    if (c.click_through) {
      cairo_region_t* nothing = cairo_region_create();
      gtk_widget_input_shape_combine_region(win, nothing);
      cairo_region_destroy(nothing);
    }
    nw->scale = gtk_widget_get_scale_factor(win);
    const std::string url = page_address(c.url);
    webkit_web_view_load_uri(nw->view, url.c_str());
    NativeHandle handle = 0;
    GdkWindow* gdkw = gtk_widget_get_window(win);
    if (gdkw && GDK_IS_X11_WINDOW(gdkw)) handle = NativeHandle(gdk_x11_window_get_xid(gdkw));
    if (handle == 0) handle = NativeHandle(raw);
    if (w->visible) show(w);
    return handle;
  }

  void destroy_window(const std::shared_ptr<Window::State>& w) override {
    auto* n = native_of(w);
    if (!n) return;
    // The web process ends with its view: that is no page to load again.
    if (n->view) g_signal_handlers_disconnect_by_data(n->view, n);
    if (n->window) gtk_widget_destroy(n->window);
    n->window = nullptr;
    n->view = nullptr;
    w->native.reset();
  }

  void show(const std::shared_ptr<Window::State>& w) override {
    auto* n = native_of(w);
    if (!n || !n->window) return;
    gtk_widget_show(n->window);
    if (w->config.focusable && w->config.focused) gtk_window_present(GTK_WINDOW(n->window));
    // A window above the others that never takes the focus is raised to the top of its band at
    // every show, without being activated.
    else if (w->config.always_on_top)
      if (GdkWindow* gdkw = gtk_widget_get_window(n->window)) gdk_window_raise(gdkw);
  }
  void hide(const std::shared_ptr<Window::State>& w) override {
    if (auto* n = native_of(w); n && n->window) gtk_widget_hide(n->window);
  }
  void set_focus(const std::shared_ptr<Window::State>& w) override {
    if (auto* n = native_of(w); n && n->window) gtk_window_present(GTK_WINDOW(n->window));
  }
  void move(const std::shared_ptr<Window::State>& w, PhysicalPosition p) override {
    auto* n = native_of(w);
    if (!n || !n->window) return;
    // A place given in code wins over the centring the window was built with, and over the
    // window manager's own placement when the window maps.
    gtk_window_set_position(GTK_WINDOW(n->window), GTK_WIN_POS_NONE);
    n->placed_by_program = true;
    gtk_window_move(GTK_WINDOW(n->window), int(p.x / n->scale), int(p.y / n->scale));
  }
  void resize(const std::shared_ptr<Window::State>& w, PhysicalSize s) override {
    if (auto* n = native_of(w); n && n->window)
      gtk_window_resize(GTK_WINDOW(n->window), std::max(1, int(s.width / n->scale)),
                        std::max(1, int(s.height / n->scale)));
  }
  void maximize(const std::shared_ptr<Window::State>& w) override {
    if (auto* n = native_of(w); n && n->window) gtk_window_maximize(GTK_WINDOW(n->window));
  }
  void unminimize(const std::shared_ptr<Window::State>& w) override {
    if (auto* n = native_of(w); n && n->window) gtk_window_deiconify(GTK_WINDOW(n->window));
  }

  Result<void> create_tray(const std::shared_ptr<TrayIcon::State>& t) override;
  void update_tray(const std::shared_ptr<TrayIcon::State>& t) override;
  void update_menu_item(const std::shared_ptr<MenuItem::State>& m) override;

  void wake() override { g_main_context_wakeup(nullptr); }
  void iterate() override { g_main_context_iteration(nullptr, TRUE); }
  void end() override {
    auto core = core_.lock();
    if (!core) return;
    std::vector<std::shared_ptr<TrayIcon::State>> trays;
    trays = core->records.with([](const Core::Records& r) { return r.trays; });
    for (const auto& t : trays) {
      auto* n = static_cast<NativeTray*>(t->native.get());
      if (!n || n->icon_dir.empty()) continue;
      std::error_code ec;
      std::filesystem::remove_all(n->icon_dir, ec);
      if (ec) log::warn("the tray's icon folder could not be removed", {{"error", ec.message()}}, kLogTarget);
    }
  }

 private:
  static void add_script(WebKitUserContentManager* ucm, std::string_view source) {
    const std::string s(source);
    WebKitUserScript* script = webkit_user_script_new(s.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(ucm, script);
    webkit_user_script_unref(script);
  }

  static std::shared_ptr<Window::State> state_of(NativeWindow* n) { return n->state.lock(); }

  // A JavaScript text's length in UTF-16 units, read without copying the text.
  static double js_string_length(JSCValue* value) {
    JSCValue* length = jsc_value_object_get_property(value, "length");
    const double n = length && jsc_value_is_number(length) ? jsc_value_to_double(length) : 0;
    if (length) g_object_unref(length);
    return n;
  }
  // The first units of a JavaScript text, as UTF-8 (where a page's envelope gives its id).
  static std::string js_string_opening(JSCValue* value) {
    JSCValue* head = jsc_value_object_invoke_method(value, "slice", G_TYPE_INT, 0, G_TYPE_INT, 64, G_TYPE_NONE);
    std::string out;
    if (head && jsc_value_is_string(head)) {
      GBytes* bytes = jsc_value_to_string_as_bytes(head);
      gsize size = 0;
      const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
      if (data) out.assign(data, size);
      g_bytes_unref(bytes);
    }
    if (head) g_object_unref(head);
    return out;
  }
  // How many UTF-16 units the UTF-8 text takes: one for each character, two above U+FFFF.
  static std::size_t utf16_units(std::string_view text) {
    std::size_t n = 0;
    for (const char ch : text) {
      const auto c = static_cast<unsigned char>(ch);
      if ((c & 0xC0) != 0x80) ++n;
      if (c >= 0xF0) ++n;
    }
    return n;
  }

  static void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    auto* n = static_cast<NativeWindow*>(data);
    auto core = n->core.lock();
    auto w = state_of(n);
    if (!core || !w || !n->view) return;
    const char* uri = webkit_web_view_get_uri(n->view);
    if (!own_origin(uri)) {
      // Only the application's own pages reach the backend.
      log::warn("a page of another origin called the backend; ignored",
                {{"window", n->page->label}, {"uri", uri ? uri : ""}}, kLogTarget);
      return;
    }
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!jsc_value_is_string(value)) return;
    const AppHandle app(core);
    // Measured before it is copied: UTF-8 takes a byte at least for each UTF-16 unit, so a text
    // longer than its window's bound in units is refused on its opening alone.
    const double units = js_string_length(value);
    if (const auto bound = page_message_bound(app, n->page->label); bound && units > double(*bound)) {
      refuse_page_message(app, n->page, js_string_opening(value), UnreadMessage::too_long);
      return;
    }
    // Every byte of the text, a NUL among them: the reader refuses what is not JSON, and answers it.
    GBytes* bytes = jsc_value_to_string_as_bytes(value);
    gsize size = 0;
    const auto* bytes_data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    const std::string_view message(bytes_data ? bytes_data : "", bytes_data ? size : 0);
    // The conversion ends at a lone surrogate: what is left is not the message sent, and runs nothing.
    if (double(utf16_units(message)) != units) {
      refuse_page_message(app, n->page, message, UnreadMessage::not_text);
      g_bytes_unref(bytes);
      return;
    }
    // A long message is served later, maybe after its window is gone.
    handle_page_message(app, n->page, message,
                        [weak = n->self](std::string_view op) -> std::expected<json, std::string> {
                          auto window = weak.lock();
                          if (!window) return std::unexpected("the window is gone");
                          return window_op(window.get(), op);
                        });
    g_bytes_unref(bytes);
  }

  static std::expected<json, std::string> window_op(NativeWindow* n, std::string_view op) {
    if (!n->window) return std::unexpected("the window is gone");
    GtkWindow* win = GTK_WINDOW(n->window);
    if (op == "minimize") {
      gtk_window_iconify(win);
      return json(nullptr);
    }
    if (op == "toggle_maximize" || op == "internal_toggle_maximize") {
      if (gtk_window_is_maximized(win))
        gtk_window_unmaximize(win);
      else
        gtk_window_maximize(win);
      return json(nullptr);
    }
    if (op == "is_maximized") return json(bool(gtk_window_is_maximized(win)));
    if (op == "start_dragging") {
      GdkDisplay* display = gtk_widget_get_display(n->window);
      GdkSeat* seat = gdk_display_get_default_seat(display);
      GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
      if (!pointer) return std::unexpected("there is no pointer to drag with");
      int x = 0, y = 0;
      gdk_device_get_position(pointer, nullptr, &x, &y);
      gtk_window_begin_move_drag(win, 1, x, y, gtk_get_current_event_time());
      return json(nullptr);
    }
    if (op == "close") {
      auto core = n->core.lock();
      auto w = state_of(n);
      if (core && w) {
        WindowEvent ev;
        ev.kind = WindowEventKind::close_requested;
        deliver_window_event(core, w, ev);
      }
      return json(nullptr);
    }
    return std::unexpected("window." + std::string(op) + " is not available here");
  }

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer data) {
    auto* n = static_cast<NativeWindow*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = webkit_uri_request_get_uri(request);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && own_origin(uri)) {
      webkit_policy_decision_use(decision);
      return TRUE;
    }
    webkit_policy_decision_ignore(decision);
    const std::string target = uri ? uri : "";
    log::warn("navigation away from the application blocked", {{"window", n->page->label}, {"uri", target}},
              kLogTarget);
    // A web link the user followed goes to the browser instead.
    const bool web = target.rfind("https://", 0) == 0 || target.rfind("http://", 0) == 0;
    if (web && webkit_navigation_action_is_user_gesture(action)) {
      if (auto core = n->core.lock()) {
        AppHandle app(core);
        json args;
        args["url"] = target;
        // the command logs and answers its own failure; a link click has no one to answer.
        (void)app.invoke(
            "open_external", args,
            [](const CommandReply& r) {
              if (!r.ok) log::warn("the link could not be opened", {{"error", r.value.dump()}}, kLogTarget);
            },
            n->page->label);
      }
    }
    return TRUE;
  }

  static GtkWidget* on_create_view(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* n = static_cast<NativeWindow*>(data);
    auto core = n->core.lock();
    auto w = state_of(n);
    if (core && w) {
      WindowEvent ev;
      ev.kind = WindowEventKind::close_requested;
      deliver_window_event(core, w, ev);
    }
    return TRUE;  // the shell destroys the window itself when nobody kept it
  }

  static gboolean on_configure(GtkWidget* widget, GdkEventConfigure* e, gpointer data) {
    auto* n = static_cast<NativeWindow*>(data);
    auto core = n->core.lock();
    auto w = state_of(n);
    if (!core || !w) return FALSE;
    int x = 0, y = 0;
    gtk_window_get_position(GTK_WINDOW(widget), &x, &y);
    const PhysicalPosition p{int(x * n->scale), int(y * n->scale)};
    const PhysicalSize s{std::uint32_t(e->width * n->scale), std::uint32_t(e->height * n->scale)};
    bool moved = false, resized = false;
    core->records.with([&](const Core::Records&) {
      moved = !(w->position == p);
      resized = !(w->size == s);
      w->position = p;
      w->size = s;
    });
    if (moved) {
      WindowEvent ev;
      ev.kind = WindowEventKind::moved;
      ev.position = p;
      deliver_window_event(core, w, ev);
    }
    if (resized) {
      WindowEvent ev;
      ev.kind = WindowEventKind::resized;
      ev.size = s;
      deliver_window_event(core, w, ev);
    }
    return FALSE;
  }

  static gboolean on_window_state(GtkWidget*, GdkEventWindowState* e, gpointer data) {
    auto* n = static_cast<NativeWindow*>(data);
    auto core = n->core.lock();
    auto w = state_of(n);
    if (!core || !w) return FALSE;
    core->records.with([&](const Core::Records&) {
      w->maximized = (e->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
      w->minimized = (e->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
    });
    return FALSE;
  }

  static void focus_changed(NativeWindow* n, bool focused) {
    auto core = n->core.lock();
    auto w = state_of(n);
    if (!core || !w) return;
    core->records.with([&](const Core::Records& r) {
      if (focused)
        for (auto& o : r.windows) o->focused = false;
      w->focused = focused;
    });
    WindowEvent ev;
    ev.kind = WindowEventKind::focused;
    ev.focused = focused;
    deliver_window_event(core, w, ev);
  }
  static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
    focus_changed(static_cast<NativeWindow*>(data), true);
    return FALSE;
  }
  static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
    focus_changed(static_cast<NativeWindow*>(data), false);
    return FALSE;
  }
  // A window placed in code says so in its normal hints (USPosition) as it maps: GTK writes only
  // PPosition, which managers that place new windows themselves pass over. The web view maps inside
  // the window's own map, after GTK has written the window's hints and before it asks for the
  // window's map: the manager, which reads the hints when that request reaches it, reads this one.
  static void on_view_map(GtkWidget*, gpointer data) {
    auto& n = *static_cast<NativeWindow*>(data);
    if (!n.placed_by_program || !n.window) return;
    GdkWindow* gdkw = gtk_widget_get_window(n.window);
    if (!gdkw || !GDK_IS_X11_WINDOW(gdkw)) return;
    Display* d = GDK_WINDOW_XDISPLAY(gdkw);
    const ::Window xid = GDK_WINDOW_XID(gdkw);
    XSizeHints hints{};
    long supplied = 0;
    if (!XGetWMNormalHints(d, xid, &hints, &supplied)) hints.flags = 0;
    hints.flags |= USPosition;
    XSetWMNormalHints(d, xid, &hints);
  }

  // The page's web process ended (it crashed, ran out of memory, or its libraries were replaced under
  // the running program): the window shows nothing and answers nothing, and a window without
  // decorations has lost its close button with it. The page is loaded again where it was (its address
  // keeps the screen and what it shows); one that keeps ending waits for the person.
  static void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
    auto* n = static_cast<NativeWindow*>(data);
    auto w = state_of(n);
    if (!w || !n->window) return;
    const auto now = std::chrono::steady_clock::now();
    while (!n->page_ends.empty() && now - n->page_ends.front() > kPageEndsWindow) n->page_ends.pop_front();
    n->page_ends.push_back(now);
    const char* uri = webkit_web_view_get_uri(view);
    const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED                 ? "crashed"
                      : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "exceeded its memory limit"
                                                                           : "was ended";
    // Kept in a vector: the fields of a list point into it, and the list ends with its statement.
    const std::vector<log::Field> fields{
        {"window", w->label}, {"reason", why}, {"uri", uri ? uri : ""}, {"in_the_last_minute", n->page_ends.size()}};
    if (n->page_ends.size() < kPageEndsBeforeAsking) {
      log::warn("a window's page ended with its web process; loading it again", fields, kLogTarget);
      // Loaded from the loop's next turn, not from inside WebKit's own report of the end; at the
      // address it had then (the view forgets what the page changed of it since it loaded).
      struct Again {
        std::weak_ptr<NativeWindow> window;
        std::string uri;
      };
      g_idle_add_full(
          G_PRIORITY_DEFAULT,
          +[](gpointer p) -> gboolean {
            auto* again = static_cast<Again*>(p);
            if (auto window = again->window.lock()) load_page_again(*window, again->uri);
            return G_SOURCE_REMOVE;
          },
          new Again{n->self, uri ? uri : ""}, +[](gpointer p) { delete static_cast<Again*>(p); });
      return;
    }
    log::error("a window's page keeps ending; asking the person whether to load it again or quit", fields, kLogTarget);
    n->last_uri = uri ? uri : "";
    ask_about_ending_page(*n, w->config.title);
  }

  static void load_page_again(NativeWindow& n, const std::string& uri) {
    auto w = n.state.lock();
    if (!w || !n.view) return;
    const std::string again = own_origin(uri.c_str()) ? uri : page_address(w->config.url);
    webkit_web_view_load_uri(n.view, again.c_str());
  }

  // A question of its own window, which needs no page: the window whose page keeps ending may be
  // the only one that could close or quit the program.
  static void ask_about_ending_page(NativeWindow& n, const std::string& title) {
    if (n.notice) {
      gtk_window_present(GTK_WINDOW(n.notice));
      return;
    }
    GtkWidget* d = gtk_message_dialog_new(nullptr, GtkDialogFlags(0), GTK_MESSAGE_WARNING, GTK_BUTTONS_NONE, "%s",
                                          "A Kivo window keeps stopping");
    const std::string body = "The page of the window \u201c" + title + "\u201d stopped working " +
                             std::to_string(n.page_ends.size()) +
                             " times in the last minute. Reload it, or quit Kivo and start it again. Kivo's log "
                             "says what ended it.";
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(d), "%s", body.c_str());
    gtk_dialog_add_buttons(GTK_DIALOG(d), "_Quit Kivo", kQuitResponse, "_Reload", GTK_RESPONSE_ACCEPT, nullptr);
    gtk_dialog_set_default_response(GTK_DIALOG(d), GTK_RESPONSE_ACCEPT);
    gtk_window_set_title(GTK_WINDOW(d), "Kivo");
    gtk_window_set_position(GTK_WINDOW(d), GTK_WIN_POS_CENTER);
    gtk_window_set_keep_above(GTK_WINDOW(d), TRUE);
    g_signal_connect(d, "response", G_CALLBACK(on_notice_response), &n);
    n.notice = d;
    gtk_widget_show_all(d);
  }

  static void on_notice_response(GtkDialog* dialog, gint response, gpointer data) {
    auto& n = *static_cast<NativeWindow*>(data);
    g_signal_handlers_disconnect_by_data(dialog, &n);
    gtk_widget_destroy(GTK_WIDGET(dialog));
    n.notice = nullptr;
    n.page_ends.clear();
    auto core = n.core.lock();
    if (response == kQuitResponse && core) {
      log::info("quit chosen after a window's page kept ending", {}, kLogTarget);
      if (n.quit)
        n.quit(AppHandle(core));
      else
        AppHandle(core).exit(0);
      return;
    }
    // Reload, or the question closed without an answer: the page gets another chance.
    load_page_again(n, n.last_uri);
  }

  void start_media_server() {
    auto core = core_.lock();
    if (!core) return;
    auto media = std::make_unique<MediaServer>();
    media->core = core_;
    core->records.with([&](const Core::Records& r) {
      for (const auto& [name, h] : r.schemes)
        if (name != kScheme) media->schemes.push_back(name);
    });
    if (media->schemes.empty()) return;
    auto token = media_http::random_token();
    if (!token) {
      log::error("no random bytes for the media server's token; recordings will not play", {}, kLogTarget);
      return;
    }
    media->token = *token;
    media->server = soup_server_new("server-header", "kivo-media", nullptr);
    media_http::close_after_each_request(media->server);
    media_http::limit_connections(media->server);
    soup_server_add_handler(media->server, nullptr, serve_media_http, media.get(), nullptr);
    GInetAddress* lo = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
    GSocketAddress* addr = g_inet_socket_address_new(lo, 0);
    g_object_unref(lo);
    GError* e = nullptr;
    const bool ok = soup_server_listen(media->server, addr, SoupServerListenOptions(0), &e);
    g_object_unref(addr);
    if (!ok) {
      log::error("the media server cannot listen; recordings will not play", {{"error", e ? e->message : ""}},
                 kLogTarget);
      if (e) g_error_free(e);
      g_object_unref(media->server);
      return;
    }
    std::uint16_t port = 0;
    GSList* uris = soup_server_get_uris(media->server);
    if (uris) port = std::uint16_t(g_uri_get_port(static_cast<GUri*>(uris->data)));
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
    media->host = "127.0.0.1:" + std::to_string(port);
    media->origin = "http://" + media->host;
    media_ = std::move(media);
    log::info("media served to the pages on the loopback interface", {{"origin", media_->origin}}, kLogTarget);
  }

 public:
  // The page's policy with the media server's origin added to its media sources.
  std::string policy_for(const Context& context, std::string_view key) const {
    std::string policy = page_policy(context, key);
    return media_ ? with_media_origin(policy, media_->origin) : policy;
  }

 private:
  // A WebDriver session: the program names itself, and a browsing context the session asks for is
  // the main window's view (the other windows' views are the session's other contexts).
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    auto* self = static_cast<GtkBackend*>(data);
    WebKitApplicationInfo* info = webkit_application_info_new();
    if (auto core = self->core_.lock()) {
      webkit_application_info_set_name(info, core->context.package.product_name.c_str());
      const SemVer& v = core->context.package.semver;
      webkit_application_info_set_version(info, guint64(v.major), guint64(v.minor), guint64(v.patch));
    }
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_view), data);
    log::warn("a WebDriver session drives the pages", {}, kLogTarget);
  }

  static WebKitWebView* on_automation_view(WebKitAutomationSession*, gpointer data) {
    auto* self = static_cast<GtkBackend*>(data);
    auto core = self->core_.lock();
    if (!core) return nullptr;
    std::vector<std::shared_ptr<Window::State>> windows;
    windows = core->records.with([](const Core::Records& r) { return r.windows; });
    std::shared_ptr<Window::State> chosen;
    for (const auto& w : windows) {
      auto* n = native_of(w);
      if (!n || !n->view) continue;
      if (w->label == "main" || !chosen) chosen = w;
    }
    if (!chosen) return nullptr;
    // The session's window is on screen, as a browser's new window is.
    (void)Window(chosen).show();
    return native_of(chosen)->view;
  }

  std::weak_ptr<Core> core_;
  Options options_;
  WebKitWebContext* context_ = nullptr;
  std::unique_ptr<MediaServer> media_;

 public:
  ~GtkBackend() override {
    if (media_ && media_->server) {
      soup_server_disconnect(media_->server);
      g_object_unref(media_->server);
    }
  }
  // What the pages of the application's own windows know of the media server.
  std::string media_script() const {
    if (!media_) return {};
    return "Object.defineProperty(window, \"__KIVO_MEDIA__\", {value: Object.freeze({origin: \"" + media_->origin +
           "\", token: \"" + media_->token + "\"})});";
  }
};

// ---- Tray

NativeTray* tray_of(const std::shared_ptr<TrayIcon::State>& t) { return static_cast<NativeTray*>(t->native.get()); }

}  // namespace

std::size_t remove_stale_tray_folders(const std::filesystem::path& runtime_dir) {
  constexpr std::string_view kPrefix = "kivo-tray-";
  std::size_t removed = 0;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(runtime_dir, ec)) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with(kPrefix) || name.size() == kPrefix.size() || name.size() > kPrefix.size() + 9) continue;
    const std::string digits = name.substr(kPrefix.size());
    if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
    const pid_t pid = static_cast<pid_t>(std::stol(digits));
    if (pid <= 0 || pid == ::getpid()) continue;
    // A process of that id still runs (or belongs to someone else): its folder stays.
    if (::kill(pid, 0) == 0 || errno != ESRCH) continue;
    std::error_code rm;
    std::filesystem::remove_all(entry.path(), rm);
    if (!rm) ++removed;
  }
  return removed;
}

namespace {

// Writes the icon as a new file of the tray's icon folder and answers its full path, which is what
// the indicator is given: a status icon loads a file it is named directly, while a name is looked
// up in the icon theme, whose listing of the folder is the one it read when it last looked (GTK
// reads a folder again only seconds later), so the name of an icon written after it is not found
// and GTK shows its broken-image icon instead.
std::string write_icon(NativeTray& n, const Image& image) {
  GdkPixbuf* pb = pixbuf_of(image);
  if (!pb) return {};
  const std::string name = "kivo-tray-" + std::to_string(++n.icon_serial);
  const auto path = n.icon_dir / (name + ".png");
  GError* e = nullptr;
  const bool ok = gdk_pixbuf_save(pb, path.c_str(), "png", &e, nullptr);
  g_object_unref(pb);
  if (!ok) {
    log::warn("the tray icon could not be written", {{"error", e ? e->message : ""}}, kLogTarget);
    if (e) g_error_free(e);
    return {};
  }
  // Older icons are no longer shown.
  std::error_code ec;
  if (n.icon_serial > 1)
    std::filesystem::remove(n.icon_dir / ("kivo-tray-" + std::to_string(n.icon_serial - 1) + ".png"), ec);
  return path.string();
}

struct MenuActivation {
  std::weak_ptr<Core> core;
  std::weak_ptr<TrayIcon::State> tray;
  std::string id;
};

Result<void> GtkBackend::create_tray(const std::shared_ptr<TrayIcon::State>& t) {
  auto n = std::make_shared<NativeTray>();
  const char* runtime = g_get_user_runtime_dir();
  const std::filesystem::path runtime_dir(runtime && *runtime ? runtime : "/tmp");
  if (const auto removed = remove_stale_tray_folders(runtime_dir))
    log::info("removed the icon folders of trays that ended without removing them", {{"folders", removed}}, kLogTarget);
  n->icon_dir = runtime_dir / ("kivo-tray-" + std::to_string(::getpid()));
  std::error_code ec;
  std::filesystem::create_directories(n->icon_dir, ec);
  std::filesystem::permissions(n->icon_dir, std::filesystem::perms::owner_all, ec);
  Image icon;
  std::optional<std::string> tooltip;
  std::vector<MenuItem> items;
  t->look.with([&](const TrayIcon::State::Look& l) {
    icon = l.icon;
    tooltip = l.tooltip;
    items = l.menu.items;
  });
  const std::string icon_file = write_icon(*n, icon);
  n->indicator = app_indicator_new_with_path(("kivo-" + t->id).c_str(), icon_file.empty() ? "kivo" : icon_file.c_str(),
                                             APP_INDICATOR_CATEGORY_APPLICATION_STATUS, n->icon_dir.c_str());
  if (!n->indicator) return std::unexpected(Error{"the tray indicator could not be created"});
  n->menu = gtk_menu_new();
  for (const auto& item : items) {
    GtkWidget* mi = gtk_menu_item_new_with_label(item.text().c_str());
    gtk_widget_set_sensitive(mi, item.is_enabled());
    auto* act = new MenuActivation{core_, t, item.id()};
    g_signal_connect_data(
        mi, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer p) {
          auto* a = static_cast<MenuActivation*>(p);
          auto core = a->core.lock();
          auto tray = a->tray.lock();
          if (!core || !tray || !tray->on_menu_event) return;
          MenuEvent ev{a->id};
          core->post([core, tray, ev] { tray->on_menu_event(AppHandle(core), ev); });
        }),
        act, [](gpointer p, GClosure*) { delete static_cast<MenuActivation*>(p); }, GConnectFlags(0));
    gtk_menu_shell_append(GTK_MENU_SHELL(n->menu), mi);
    gtk_widget_show(mi);
    n->items[item.id()] = mi;
  }
  app_indicator_set_menu(n->indicator, GTK_MENU(n->menu));
  if (tooltip) app_indicator_set_title(n->indicator, tooltip->c_str());
  app_indicator_set_status(n->indicator, APP_INDICATOR_STATUS_ACTIVE);
  t->native = n;
  return {};
}

void GtkBackend::update_tray(const std::shared_ptr<TrayIcon::State>& t) {
  auto* n = tray_of(t);
  if (!n || !n->indicator) return;
  Image icon;
  std::optional<std::string> tooltip;
  t->look.with([&](const TrayIcon::State::Look& l) {
    icon = l.icon;
    tooltip = l.tooltip;
  });
  app_indicator_set_title(n->indicator, tooltip ? tooltip->c_str() : "");
  const std::string file = write_icon(*n, icon);
  if (!file.empty()) app_indicator_set_icon_full(n->indicator, file.c_str(), tooltip ? tooltip->c_str() : "Kivo");
}

void GtkBackend::update_menu_item(const std::shared_ptr<MenuItem::State>& m) {
  auto core = core_.lock();
  if (!core) return;
  std::vector<std::shared_ptr<TrayIcon::State>> trays;
  trays = core->records.with([](const Core::Records& r) { return r.trays; });
  std::string text;
  bool enabled = true;
  m->look.with([&](const MenuItem::State::Look& l) {
    text = l.text;
    enabled = l.enabled;
  });
  for (auto& t : trays) {
    auto* n = tray_of(t);
    if (!n) continue;
    auto it = n->items.find(m->id);
    if (it == n->items.end()) continue;
    gtk_menu_item_set_label(GTK_MENU_ITEM(it->second), text.c_str());
    gtk_widget_set_sensitive(it->second, enabled);
  }
}

std::string policy_of(const Core& core, std::string_view key) {
  if (auto* backend = dynamic_cast<const GtkBackend*>(core.backend.get()))
    return backend->policy_for(core.context, key);
  return page_policy(core.context, key);
}

NativeWindow* native_for(const Window& window) { return window.state_ptr() ? native_of(window.state_ptr()) : nullptr; }

}  // namespace

std::string with_media_origin(std::string_view policy, std::string_view origin) {
  std::vector<std::string> directives;
  std::size_t at = 0;
  while (at <= policy.size()) {
    std::size_t end = policy.find(';', at);
    if (end == std::string_view::npos) end = policy.size();
    std::string d(policy.substr(at, end - at));
    const auto first = d.find_first_not_of(" \t"), last = d.find_last_not_of(" \t");
    d = first == std::string::npos ? std::string() : d.substr(first, last - first + 1);
    if (!d.empty()) directives.push_back(std::move(d));
    at = end + 1;
  }
  auto named = [&](std::string_view name) {
    return std::find_if(directives.begin(), directives.end(), [&](const std::string& d) {
      return d.size() >= name.size() && d.compare(0, name.size(), name) == 0 &&
             (d.size() == name.size() || d[name.size()] == ' ');
    });
  };
  const std::string extra(origin);
  bool changed = false;
  // Media elements, and the images they show before they play (a video's poster).
  for (const std::string_view kind : {"media-src", "img-src"}) {
    if (auto own = named(kind); own != directives.end()) {
      if (own->find("'none'") != std::string::npos) continue;
      *own += " " + extra;
      changed = true;
    } else if (auto fallback = named("default-src"); fallback != directives.end()) {
      // They fell back on the default sources: those stay, with the origin beside them.
      const std::string sources = fallback->substr(std::string_view("default-src").size());
      if (sources.find("'none'") != std::string::npos) continue;
      directives.push_back(std::string(kind) + sources + " " + extra);
      changed = true;
    }
  }
  if (!changed) return std::string(policy);
  std::string out;
  for (const auto& d : directives) out += (out.empty() ? "" : "; ") + d;
  return out;
}

namespace {

// A StatusNotifierWatcher owns its name on the session bus. The bus is asked only when one is
// there to ask: GIO would otherwise try to launch one.
bool status_notifier_watcher_present() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::error_code ec;
  if ((!address || !*address) &&
      (!runtime || !*runtime || !std::filesystem::exists(std::filesystem::path(runtime) / "bus", ec)))
    return false;
  // A connection of its own, closed after the question: the shared one ends the process when the
  // bus goes away.
  GError* error = nullptr;
  gchar* bus_address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus_address) {
    g_clear_error(&error);
    return false;
  }
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      bus_address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  g_free(bus_address);
  if (!bus) {
    g_clear_error(&error);
    return false;
  }
  GVariant* reply =
      g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                  "NameHasOwner", g_variant_new("(s)", "org.kde.StatusNotifierWatcher"),
                                  G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &error);
  // The answer is already in hand; a close that fails leaves nothing open that the unref does not end.
  (void)g_dbus_connection_close_sync(bus, nullptr, nullptr);
  g_object_unref(bus);
  if (!reply) {
    g_clear_error(&error);
    return false;
  }
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned != FALSE;
}

// An XEmbed system tray owns the selection _NET_SYSTEM_TRAY_S<screen> of the display.
bool xembed_tray_present() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) return false;
  Display* x = GDK_DISPLAY_XDISPLAY(display);
  const std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(x));
  const Atom selection = XInternAtom(x, name.c_str(), False);
  return XGetSelectionOwner(x, selection) != None;
}

}  // namespace

bool tray_host_available() {
  if (!display_available()) return false;
  return status_notifier_watcher_present() || xembed_tray_present();
}

bool display_available() {
  const char* x = std::getenv("DISPLAY");
  const char* wl = std::getenv("WAYLAND_DISPLAY");
  if ((!x || !*x) && (!wl || !*wl)) return false;
  return gtk_init_check(nullptr, nullptr);
}

void show_error_dialog(std::string_view title, std::string_view text) {
  if (!gtk_init_check(nullptr, nullptr)) return;
  const std::string t(title), body(text);
  GtkWidget* dialog =
      gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_CLOSE, "%s", t.c_str());
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", body.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), t.c_str());
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
  gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  while (gtk_events_pending()) gtk_main_iteration();
}

Result<void> use_display(Builder& builder, Options options) {
  if (!gtk_init_check(nullptr, nullptr)) return std::unexpected(Error{"cannot open the display"});
  auto core = builder.handle().core();
  auto backend = std::make_shared<GtkBackend>(core, options);
  backend->init_context();
  core->backend = backend;
  backend->read_monitors();
  return {};
}

std::string page_address(std::string_view page) {
  std::string p(page);
  if (p.empty() || p[0] != '/') p.insert(p.begin(), '/');
  return origin() + p;
}

// ---- Test access

void evaluate(const Window& window, std::string script,
              std::function<void(std::expected<std::string, std::string>)> done) {
  auto* n = native_for(window);
  if (!n || !n->view) {
    done(std::unexpected("the window has no web view"));
    return;
  }
  auto* box = new std::function<void(std::expected<std::string, std::string>)>(std::move(done));
  webkit_web_view_evaluate_javascript(
      n->view, script.c_str(), gssize(script.size()), nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* res, gpointer p) {
        std::unique_ptr<std::function<void(std::expected<std::string, std::string>)>> cb(
            static_cast<std::function<void(std::expected<std::string, std::string>)>*>(p));
        GError* e = nullptr;
        JSCValue* v = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), res, &e);
        if (!v) {
          std::string msg = e ? e->message : "evaluation failed";
          if (e) g_error_free(e);
          (*cb)(std::unexpected(msg));
          return;
        }
        char* json_text = jsc_value_to_json(v, 0);
        std::string out = json_text ? json_text : "null";
        g_free(json_text);
        g_object_unref(v);
        (*cb)(out);
      },
      box);
}

void load_html(const Window& window, const std::string& html, const std::string& base_uri) {
  if (auto* n = native_for(window); n && n->view) webkit_web_view_load_html(n->view, html.c_str(), base_uri.c_str());
}

std::optional<std::string> current_uri(const Window& window) {
  auto* n = native_for(window);
  if (!n || !n->view) return std::nullopt;
  const char* u = webkit_web_view_get_uri(n->view);
  return u ? std::optional<std::string>(u) : std::nullopt;
}

void end_web_process(const Window& window) {
  if (auto* n = native_for(window); n && n->view) webkit_web_view_terminate_web_process(n->view);
}

bool page_loading(const Window& window) {
  auto* n = native_for(window);
  return n && n->view && webkit_web_view_is_loading(n->view);
}

std::optional<TrayIconNamed> tray_icon_named(const AppHandle& app, std::string_view id) {
  auto core = app.core();
  if (!core) return std::nullopt;
  std::vector<std::shared_ptr<TrayIcon::State>> trays;
  trays = core->records.with([](const Core::Records& r) { return r.trays; });
  for (const auto& t : trays) {
    auto* n = tray_of(t);
    if (t->id != id || !n || !n->indicator) continue;
    const char* icon = app_indicator_get_icon(n->indicator);
    const char* folder = app_indicator_get_icon_theme_path(n->indicator);
    return TrayIconNamed{icon ? icon : "", folder ? folder : ""};
  }
  return std::nullopt;
}

}  // namespace kivo::shell::gtk
