#pragma once
// A small X test window with a text field: its own connection and thread; key presses add the
// character of their keysym (BackSpace removes one, Return adds a line feed), Ctrl+V pastes the
// CLIPBOARD selection's UTF-8 text. The keyboard mapping is read when the window opens and re-read
// on every MappingNotify, as a toolkit does. Link the X11 library to use it.
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

// clang-format off
#include "kivo/core/guarded.hpp"  // before Xlib's macros (None, Bool, Status)
// clang-format on

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <poll.h>
#include <unistd.h>

namespace kivo::testing {

class X11TestWindow {
 public:
  X11TestWindow(const std::string& display, const std::string& wm_class, int x = 100, int y = 100) {
    d_ = XOpenDisplay(display.c_str());
    if (!d_) return;
    w_ = XCreateSimpleWindow(d_, DefaultRootWindow(d_), x, y, 300, 120, 0, 0, 0xffffff);
    XClassHint hint{const_cast<char*>("kivo-test"), const_cast<char*>(wm_class.c_str())};
    XSetClassHint(d_, w_, &hint);
    long pid = ::getpid();
    XChangeProperty(d_, w_, XInternAtom(d_, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&pid), 1);
    XSelectInput(d_, w_, KeyPressMask | StructureNotifyMask | FocusChangeMask | PropertyChangeMask);
    clipboard_ = XInternAtom(d_, "CLIPBOARD", False);
    utf8_ = XInternAtom(d_, "UTF8_STRING", False);
    prop_ = XInternAtom(d_, "KIVO_TEST_PASTE", False);
    // The keyboard map now, as a toolkit reads it at start: Xlib would fetch it on the first key's
    // lookup and ask for the map's change notifications only with its next flush, so a key bound in
    // between (a spare keycode the typist binds for a character without a key) would stay unknown
    // to this window for good. The round trip below sends that request.
    XkbKeycodeToKeysym(d_, 8, 0, 0);
    XMapRaised(d_, w_);
    XSync(d_, False);
    if (::pipe(wake_) != 0) return;
    thread_ = std::thread([this] { loop(); });
  }
  ~X11TestWindow() {
    stop_ = true;
    release();
    char c = 1;
    if (wake_[1] >= 0) [[maybe_unused]]
      auto n = ::write(wake_[1], &c, 1);
    if (thread_.joinable()) thread_.join();
    if (d_) {
      XDestroyWindow(d_, w_);
      XCloseDisplay(d_);
    }
    if (wake_[0] >= 0) ::close(wake_[0]);
    if (wake_[1] >= 0) ::close(wake_[1]);
  }
  X11TestWindow(const X11TestWindow&) = delete;
  X11TestWindow& operator=(const X11TestWindow&) = delete;

  Window id() const { return w_; }
  bool mapped() const { return mapped_; }
  std::string text() const { return text_.copy(); }
  void clear() {
    text_.with([](std::string& t) { t.clear(); });
  }
  int pastes() const { return pastes_; }
  // A window that is slow to read its keys: after the next key press it has handled, its thread
  // stops, before anything more is read or sent on its connection, until `release()`.
  void hold_after_next_key() {
    {
      std::lock_guard lk(hold_mu_);
      released_ = false;
    }
    hold_next_ = true;
  }
  void release() {
    {
      std::lock_guard lk(hold_mu_);
      released_ = true;
    }
    hold_cv_.notify_all();
  }
  // Gives the window the input focus (through a request of its own connection).
  void focus() {
    std::lock_guard lk(xmu_);
    XSetInputFocus(d_, w_, RevertToParent, CurrentTime);
    XSync(d_, False);
  }

 private:
  static void append_utf8(std::string& s, unsigned long c) {
    if (c < 0x80) {
      s += static_cast<char>(c);
    } else if (c < 0x800) {
      s += static_cast<char>(0xC0 | (c >> 6));
      s += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      s += static_cast<char>(0xE0 | (c >> 12));
      s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      s += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      s += static_cast<char>(0xF0 | (c >> 18));
      s += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      s += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  static void pop_char(std::string& s) {
    while (!s.empty()) {
      const unsigned char c = static_cast<unsigned char>(s.back());
      s.pop_back();
      if ((c & 0xC0) != 0x80) break;
    }
  }

  void on_key(XKeyEvent& k) {
    KeySym ks = NoSymbol;
    char buf[16];
    XLookupString(&k, buf, sizeof buf, &ks, nullptr);
    // The paste's request goes out under the text's lock, as it always has (a request of this
    // window's own connection, which waits for no answer).
    text_.with([&](std::string& text) {
      if ((k.state & ControlMask) && (ks == XK_v || ks == XK_V)) {
        XConvertSelection(d_, clipboard_, utf8_, prop_, w_, CurrentTime);
        return;
      }
      if (k.state & (ControlMask | Mod1Mask)) return;  // a shortcut, not text
      if (ks == XK_BackSpace) {
        pop_char(text);
      } else if (ks == XK_Return) {
        text += '\n';
      } else if ((ks >= 0x20 && ks <= 0x7E) || (ks >= 0xA0 && ks <= 0xFF)) {
        append_utf8(text, ks);
      } else if ((ks & 0xFF000000) == 0x01000000) {
        append_utf8(text, ks & 0x00FFFFFF);
      }
    });
  }

  void on_paste(XSelectionEvent& s) {
    if (s.property == None) return;
    Atom type = None;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d_, w_, prop_, 0, 0x7fffffff, True, AnyPropertyType, &type, &format, &n, &after, &data) ==
            Success &&
        data) {
      text_.with([&](std::string& text) {
        text.append(reinterpret_cast<char*>(data), n);
        XFree(data);
      });
    }
    ++pastes_;
  }

  void loop() {
    const int fd = ConnectionNumber(d_);
    while (!stop_) {
      bool held = false;
      {
        std::lock_guard lk(xmu_);
        while (!held && XPending(d_) > 0) {
          XEvent e;
          XNextEvent(d_, &e);
          if (e.type == KeyPress) {
            on_key(e.xkey);
            held = hold_next_.exchange(false);
          }
          if (e.type == MappingNotify) XRefreshKeyboardMapping(&e.xmapping);
          if (e.type == SelectionNotify) on_paste(e.xselection);
          if (e.type == MapNotify) mapped_ = true;
        }
      }
      if (held) {
        std::unique_lock lk(hold_mu_);
        hold_cv_.wait(lk, [&] { return released_ || stop_; });
        released_ = false;
        continue;  // events may be queued already: read them before waiting on the socket
      }
      pollfd fds[2] = {{fd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
      ::poll(fds, 2, -1);
    }
  }

  Display* d_ = nullptr;
  Window w_ = 0;
  Atom clipboard_ = 0, utf8_ = 0, prop_ = 0;
  int wake_[2] = {-1, -1};
  std::thread thread_;
  std::atomic<bool> stop_{false}, mapped_{false}, hold_next_{false};
  std::mutex hold_mu_;  // with hold_cv_: the thread's wait while held
  std::condition_variable hold_cv_;
  bool released_ = false;  // guarded by hold_mu_
  std::atomic<int> pastes_{0};
  std::mutex xmu_;             // serialises the Xlib calls on d_ (the loop's and focus()'s); guards no value
  Guarded<std::string> text_;  // what was typed and pasted
};

}  // namespace kivo::testing
