#pragma once
// What another X client sees of a window: its focus hint, states, type, placement hint, depth
// and input shape.
// Kept apart from the tests so that Xlib's macros and types meet no other header.
#include <cstdint>

struct XWindowFigures {
  bool read = false;  // the display opened and the window exists
  bool takes_input = true;
  bool above = false;
  bool skip_taskbar = false;
  bool notification = false;   // the window type a window manager neither focuses nor places
  bool user_position = false;  // the normal hints say the program chose the position
  int depth = 0;
  int input_rects = -1;  // rectangles of the input shape; 0 lets every press through
};

XWindowFigures x_window_figures(std::uint64_t xid);

// How many pixels of the window, as the display shows it now, lie within 40 of the colour in each
// channel; -1 when the window cannot be read.
long pixels_of_colour(std::uint64_t xid, int red, int green, int blue);

// An XEmbed system tray as another client of the display sees one: the owner of the selection
// _NET_SYSTEM_TRAY_S0 while it lives.
class XembedTrayOwner {
 public:
  XembedTrayOwner();
  ~XembedTrayOwner();
  XembedTrayOwner(const XembedTrayOwner&) = delete;
  XembedTrayOwner& operator=(const XembedTrayOwner&) = delete;
  bool owns() const { return owns_; }

 private:
  void* display_ = nullptr;
  unsigned long window_ = 0;
  bool owns_ = false;
};
