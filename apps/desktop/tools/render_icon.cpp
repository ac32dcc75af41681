// Renders the application icon at one size: render-icon IN.svg OUT.png SIZE (gdk-pixbuf's SVG loader).
#include <cstdio>
#include <cstdlib>

#include <gdk-pixbuf/gdk-pixbuf.h>

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s IN.svg OUT.png SIZE\n", argv[0]);
    return 2;
  }
  const int size = std::atoi(argv[3]);
  if (size < 1 || size > 1024) {
    std::fprintf(stderr, "the size must be 1 to 1024 pixels: %s\n", argv[3]);
    return 2;
  }
  GError* error = nullptr;
  GdkPixbuf* icon = gdk_pixbuf_new_from_file_at_size(argv[1], size, size, &error);
  if (icon == nullptr || !gdk_pixbuf_save(icon, argv[2], "png", &error, nullptr)) {
    std::fprintf(stderr, "%s: %s\n", argv[1], error != nullptr ? error->message : "could not be rendered");
    return 1;
  }
  g_object_unref(icon);
  return 0;
}
