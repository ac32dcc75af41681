// The X display capture over Xlib and MIT-SHM. Errors the server reports on this connection are
// caught by a handler of the connection's own (never the process-wide one), so a refused shared
// memory segment only switches to plain image requests.
#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include <sys/ipc.h>
#include <sys/shm.h>

#include "kivo/core/guarded.hpp"
#include "kivo/core/log.hpp"
#include "kivo/core/thread.hpp"

// Last: Xlib's internal header (for the error record of a connection's own handler) defines min
// and max as macros.
#include <X11/Xlib.h>
#include <X11/Xlibint.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#undef min
#undef max
#include "kivo/screen/x11.hpp"

namespace kivo::screen {

namespace {

// The last error code the server sent on each of our connections.
Guarded<std::map<Display*, int>> g_errors;

int on_connection_error(Display* d, xError* e, XExtCodes*, int* ret) {
  g_errors.with([&](auto& errors) { errors[d] = e->errorCode; });
  *ret = 0;
  return 1;  // handled: the process-wide handler never sees it
}

// Waits for the server's answers; the error code they brought (0 for none), cleared.
int take_error(Display* d) {
  XSync(d, False);
  return g_errors.with([&](auto& errors) { return std::exchange(errors[d], 0); });
}

}  // namespace

struct X11FrameSource::State {
  Display* d = nullptr;
  Window root = 0;
  Visual* visual = nullptr;
  int depth = 0;
  std::chrono::milliseconds interval{100};
  const Clock* clock = nullptr;
  bool use_shm = false;
  // The shared image, sized as the root window was at its creation.
  XImage* image = nullptr;
  XShmSegmentInfo shm{};
  int image_w = 0, image_h = 0;

  std::mutex xmu;  // serialises the Xlib calls of the grab thread and of item_size; guards no value
  Guarded<bool> stopping{false};
  std::jthread thread;  // started and joined by the source's owner

  ~State() {
    drop_image();
    if (d) {
      g_errors.with([&](auto& errors) { errors.erase(d); });
      XCloseDisplay(d);
    }
  }

  void drop_image() {
    if (!image) return;
    XShmDetach(d, &shm);
    XSync(d, False);
    XDestroyImage(image);  // frees the XImage, not the segment
    shmdt(shm.shmaddr);
    image = nullptr;
    shm = {};
  }

  // A shared image of w x h; false when the server refuses it.
  bool make_image(int w, int h) {
    drop_image();
    image = XShmCreateImage(d, visual, static_cast<unsigned>(depth), ZPixmap, nullptr, &shm, static_cast<unsigned>(w),
                            static_cast<unsigned>(h));
    if (!image) return false;
    shm.shmid = shmget(IPC_PRIVATE, static_cast<std::size_t>(image->bytes_per_line) * static_cast<std::size_t>(h),
                       IPC_CREAT | 0600);
    if (shm.shmid < 0) {
      XDestroyImage(image);
      image = nullptr;
      return false;
    }
    shm.shmaddr = image->data = static_cast<char*>(shmat(shm.shmid, nullptr, 0));
    shm.readOnly = False;
    const bool attached = shm.shmaddr != reinterpret_cast<char*>(-1) && XShmAttach(d, &shm) && take_error(d) == 0;
    shmctl(shm.shmid, IPC_RMID, nullptr);  // goes once both sides have detached
    if (!attached) {
      if (shm.shmaddr != reinterpret_cast<char*>(-1)) shmdt(shm.shmaddr);
      image->data = nullptr;
      XDestroyImage(image);
      image = nullptr;
      shm = {};
      return false;
    }
    image_w = w;
    image_h = h;
    return true;
  }

  FrameSize root_size() {
    Window r = 0;
    int x = 0, y = 0;
    unsigned w = 0, h = 0, border = 0, depth_out = 0;
    if (!XGetGeometry(d, root, &r, &x, &y, &w, &h, &border, &depth_out)) return {};
    return {static_cast<std::int64_t>(w), static_cast<std::int64_t>(h)};
  }

  // One picture of the root window to the handler (an unreadable one when the grab fails).
  void grab(const FrameHandler& handler) {
    const FrameSize size = root_size();
    const int w = static_cast<int>(size.width), h = static_cast<int>(size.height);
    if (w <= 0 || h <= 0) {
      handler(CapturedFrame{size.width, size.height, nullptr, 0});
      return;
    }
    if (use_shm) {
      if ((image_w != w || image_h != h || !image) && !make_image(w, h)) {
        log::warn("the display refused a shared picture; capturing through plain image requests");
        use_shm = false;
      }
    }
    if (use_shm) {
      const bool ok = XShmGetImage(d, root, image, 0, 0, AllPlanes) && take_error(d) == 0;
      handler(CapturedFrame{w, h, ok ? reinterpret_cast<const std::uint8_t*>(image->data) : nullptr,
                            static_cast<std::uint32_t>(image->bytes_per_line)});
      return;
    }
    XImage* img = XGetImage(d, root, 0, 0, static_cast<unsigned>(w), static_cast<unsigned>(h), AllPlanes, ZPixmap);
    // Only clears the trap: a failed grab shows as a null image, checked just below.
    (void)take_error(d);
    if (!img || img->bits_per_pixel != 32) {
      if (img) XDestroyImage(img);
      handler(CapturedFrame{w, h, nullptr, 0});
      return;
    }
    handler(CapturedFrame{w, h, reinterpret_cast<const std::uint8_t*>(img->data),
                          static_cast<std::uint32_t>(img->bytes_per_line)});
    XDestroyImage(img);
  }
};

X11FrameSource::X11FrameSource(std::unique_ptr<State> s) : s_(std::move(s)) {}

X11FrameSource::~X11FrameSource() { stop(); }

std::expected<std::unique_ptr<X11FrameSource>, ScreenError> X11FrameSource::open(const std::string& display,
                                                                                 Options options) {
  auto s = std::make_unique<State>();
  s->d = XOpenDisplay(display.empty() ? nullptr : display.c_str());
  if (!s->d)
    return std::unexpected(ScreenError::failed(
        "CreateForMonitor: cannot open the display " +
        (display.empty() ? std::string(std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "(none)") : display)));
  XExtCodes* codes = XAddExtension(s->d);
  if (codes) XESetError(s->d, codes->extension, on_connection_error);
  const int screen = DefaultScreen(s->d);
  s->root = RootWindow(s->d, screen);
  s->visual = DefaultVisual(s->d, screen);
  s->depth = DefaultDepth(s->d, screen);
  s->interval = std::max(options.interval, std::chrono::milliseconds(1));
  s->clock = options.clock ? options.clock : &system_clock();
  // Pictures are taken as they lie in the server: they must be 32-bit BGRX.
  int formats = 0;
  XPixmapFormatValues* pf = XListPixmapFormats(s->d, &formats);
  int bpp = 0;
  for (int i = 0; i < formats; ++i)
    if (pf[i].depth == s->depth) bpp = pf[i].bits_per_pixel;
  if (pf) XFree(pf);
  if (bpp != 32 || ImageByteOrder(s->d) != LSBFirst || s->visual->red_mask != 0xff0000 ||
      s->visual->green_mask != 0xff00 || s->visual->blue_mask != 0xff)
    return std::unexpected(ScreenError::failed("CreateForMonitor: the display's pixels are not 32-bit BGRX"));
  s->use_shm = options.shared_memory && XShmQueryExtension(s->d);
  if (s->use_shm) {
    const FrameSize size = s->root_size();
    s->use_shm = s->make_image(static_cast<int>(size.width), static_cast<int>(size.height));
  }
  return std::unique_ptr<X11FrameSource>(new X11FrameSource(std::move(s)));
}

std::expected<FrameSize, ScreenError> X11FrameSource::item_size() {
  std::lock_guard lk(s_->xmu);
  const FrameSize size = s_->root_size();
  if (size.width <= 0 || size.height <= 0)
    return std::unexpected(ScreenError::failed("Item.Size: the root window has no size"));
  return size;
}

bool X11FrameSource::shared_memory() const { return s_->use_shm; }

std::expected<void, ScreenError> X11FrameSource::start(FrameHandler on_frame) {
  State* s = s_.get();
  if (s->thread.joinable()) return std::unexpected(ScreenError::failed("StartCapture: the capture already runs"));
  s->stopping.with([](bool& stopping) { stopping = false; });
  auto t = spawn("kivo-screen-grab", [s, handler = std::move(on_frame)] {
    auto next = s->clock->now();
    for (;;) {
      if (s->stopping.copy()) return;
      {
        std::lock_guard xlk(s->xmu);
        s->grab(handler);
      }
      next = std::max(next + s->interval, s->clock->now());
      if (s->stopping.wait_until(*s->clock, next, [](bool stopping) { return stopping; })) return;
    }
  });
  if (!t) return std::unexpected(ScreenError::failed("StartCapture: " + t.error().message()));
  s->thread = std::move(*t);
  return {};
}

void X11FrameSource::stop() {
  if (!s_) return;
  s_->stopping.with([](bool& stopping) { stopping = true; });
  if (s_->thread.joinable()) s_->thread.join();
}

}  // namespace kivo::screen
