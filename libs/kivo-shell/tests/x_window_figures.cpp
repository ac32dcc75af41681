/*
 * Reads what the X server reports about a window, counts its pixels near a given colour, and can
 * claim the system tray selection. The two window readers each open their own connection to the
 * default display and close it before returning, so they share no state. The tray owner instead
 * keeps its connection for its lifetime. Failure shows in the result: a record whose `read` was
 * not set, or a count of -1.
 */
#include "x_window_figures.hpp"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>

namespace {

std::vector<Atom> atoms(Display* d, ::Window w, const char* property) {
  std::vector<Atom> out;
  Atom type;
  int format;
  unsigned long n, after;
  unsigned char* data = nullptr;
  // At most 64 items are read. Xlib hands format 32 data over as an array of longs, hence the cast
  // to Atom. An absent property gives an empty list.
  if (XGetWindowProperty(d, w, XInternAtom(d, property, False), 0, 64, False, XA_ATOM, &type, &format, &n, &after,
                         &data) == Success &&
      data) {
    auto* a = reinterpret_cast<Atom*>(data);
    out.assign(a, a + n);
    XFree(data);
  }
  return out;
}

bool has(Display* d, const std::vector<Atom>& v, const char* name) {
  return std::find(v.begin(), v.end(), XInternAtom(d, name, False)) != v.end();
}

}  // namespace

XWindowFigures x_window_figures(std::uint64_t xid) {
  XWindowFigures f;
  Display* d = XOpenDisplay(nullptr);
  if (!d) return f;
  const auto w = static_cast<::Window>(xid);
  XWindowAttributes attr{};
  if (XGetWindowAttributes(d, w, &attr)) {
    f.read = true;
    f.depth = attr.depth;
    if (XWMHints* hints = XGetWMHints(d, w)) {
      // Without InputHint the field means nothing, so the default stays.
      if (hints->flags & InputHint) f.takes_input = hints->input;
      XFree(hints);
    }
    const auto state = atoms(d, w, "_NET_WM_STATE");
    f.above = has(d, state, "_NET_WM_STATE_ABOVE");
    f.skip_taskbar = has(d, state, "_NET_WM_STATE_SKIP_TASKBAR");
    f.notification = has(d, atoms(d, w, "_NET_WM_WINDOW_TYPE"), "_NET_WM_WINDOW_TYPE_NOTIFICATION");
    XSizeHints size{};
    long supplied = 0;
    if (XGetWMNormalHints(d, w, &size, &supplied)) f.user_position = (size.flags & USPosition) != 0;
    int ordering = 0;
    // The rectangle count goes straight into the result; the array is only freed.
    if (XRectangle* r = XShapeGetRectangles(d, w, ShapeInput, &f.input_rects, &ordering)) XFree(r);
  }
  XCloseDisplay(d);
  return f;
}

XembedTrayOwner::XembedTrayOwner() {
  Display* x = XOpenDisplay(nullptr);
  if (!x) return;
  display_ = x;
  window_ = XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, 1, 1, 0, 0, 0);
  const Atom selection = XInternAtom(x, "_NET_SYSTEM_TRAY_S0", False);
  XSetSelectionOwner(x, selection, window_, CurrentTime);
  XSync(x, False);
  // Asking the server who owns the selection confirms the claim. Ownership ends with the window or
  // its connection, so both stay open until destruction.
  owns_ = XGetSelectionOwner(x, selection) == window_;
}

XembedTrayOwner::~XembedTrayOwner() {
  auto* x = static_cast<Display*>(display_);
  if (!x) return;
  XDestroyWindow(x, window_);
  XCloseDisplay(x);
}

long pixels_of_colour(std::uint64_t xid, int red, int green, int blue) {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return -1;
  const auto w = static_cast<::Window>(xid);
  XWindowAttributes attr{};
  long count = -1;
  // XGetImage raises a BadMatch error on an unviewable window.
  if (XGetWindowAttributes(d, w, &attr) && attr.map_state == IsViewable) {
    if (XImage* image = XGetImage(d, w, 0, 0, unsigned(attr.width), unsigned(attr.height), AllPlanes, ZPixmap)) {
      // From here 0 means the image was read and nothing matched.
      count = 0;
      for (int y = 0; y < attr.height; ++y)
        for (int x = 0; x < attr.width; ++x) {
          const unsigned long p = XGetPixel(image, x, y);
          const int r = int((p >> 16) & 0xff), g = int((p >> 8) & 0xff), b = int(p & 0xff);
          // The tolerance is inclusive per channel: for red 200, values 160 to 240 match.
          if (std::abs(r - red) <= 40 && std::abs(g - green) <= 40 && std::abs(b - blue) <= 40) ++count;
        }
      XDestroyImage(image);
    }
  }
  XCloseDisplay(d);
  return count;
}
