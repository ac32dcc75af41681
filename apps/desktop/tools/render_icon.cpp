// Renders an icon at one size (gdk-pixbuf's SVG loader):
//   render-icon IN.svg OUT.png SIZE            a PNG file (the hicolor icons of the install);
//   render-icon --pixels IN.svg OUT.cpp SIZE NAME
//                                              a C++ source defining the 8-bit RGBA pixels, rows top
//                                              to bottom, as `kivo::desktop::icon_pixels::NAME`
//                                              (the icons carried in the program).
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <gdk-pixbuf/gdk-pixbuf.h>

namespace {

// Turns one square SVG into either a PNG or C++ source holding its pixels. Both modes check the
// size first, then go through the same rendering step, which gives an RGBA pixbuf that the caller
// must unref, or null once the reason is on stderr. A failure to render or write exits with 1, a
// bad command line or size with 2.
GdkPixbuf* render(const char* svg, int size) {
  GError* error = nullptr;
  GdkPixbuf* icon = gdk_pixbuf_new_from_file_at_size(svg, size, size, &error);
  if (icon == nullptr) {
    std::fprintf(stderr, "%s: %s\n", svg, error != nullptr ? error->message : "could not be rendered");
    return nullptr;
  }
  // The loader keeps the aspect ratio, so a 2:1 drawing asked for at 64 comes back 64x32 and is
  // refused here.
  if (gdk_pixbuf_get_width(icon) != size || gdk_pixbuf_get_height(icon) != size) {
    std::fprintf(stderr, "%s: not square, rendered %dx%d\n", svg, gdk_pixbuf_get_width(icon),
                 gdk_pixbuf_get_height(icon));
    g_object_unref(icon);
    return nullptr;
  }
  // Returns a new pixbuf with four channels, which the pixel writer's four bytes per pixel rely
  // on; FALSE means no colour is made transparent.
  GdkPixbuf* rgba = gdk_pixbuf_add_alpha(icon, FALSE, 0, 0, 0);
  g_object_unref(icon);
  return rgba;
}

int write_pixels(const char* svg, const char* out, int size, const char* name) {
  // Rendering comes before the file is opened, so a bad SVG leaves an existing output untouched.
  GdkPixbuf* icon = render(svg, size);
  if (icon == nullptr) return 1;
  std::FILE* f = std::fopen(out, "w");
  if (f == nullptr) {
    std::fprintf(stderr, "%s: cannot be written\n", out);
    g_object_unref(icon);
    return 1;
  }
  const guchar* pixels = gdk_pixbuf_read_pixels(icon);
  const int stride = gdk_pixbuf_get_rowstride(icon);
  std::fprintf(f, "// Made from %s by kivo-render-icon when the program is built.\n", svg);
  std::fprintf(f, "#include <cstdint>\n\nnamespace kivo::desktop::icon_pixels {\n\n");
  // A namespace-scope const has internal linkage in C++; this extern declaration lets other
  // sources link to the array.
  std::fprintf(f, "extern const std::uint8_t %s[%d * %d * 4];\n", name, size, size);
  std::fprintf(f, "const std::uint8_t %s[%d * %d * 4] = {\n", name, size, size);
  for (int y = 0; y < size; ++y) {
    // Rows start a stride apart, which may exceed size * 4 because of padding; the padding is not
    // written.
    const guchar* row = pixels + static_cast<std::ptrdiff_t>(y) * stride;
    for (int x = 0; x < size * 4; ++x) std::fprintf(f, "%u,", static_cast<unsigned>(row[x]));
    std::fprintf(f, "\n");
  }
  std::fprintf(f, "};\n\n}  // namespace kivo::desktop::icon_pixels\n");
  // Buffered output may reach the disk only on closing, so a full disk can first show here.
  const bool ok = std::fclose(f) == 0;
  g_object_unref(icon);
  if (!ok) std::fprintf(stderr, "%s: cannot be written\n", out);
  return ok ? 0 : 1;
}

int size_of(const char* text) {
  const int size = std::atoi(text);
  // Text that is no number gives 0 from atoi and is refused too, which leaves 0 free to mean
  // failure.
  if (size < 1 || size > 1024) {
    std::fprintf(stderr, "the size must be 1 to 1024 pixels: %s\n", text);
    return 0;
  }
  return size;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 6 && std::strcmp(argv[1], "--pixels") == 0) {
    const int size = size_of(argv[4]);
    return size == 0 ? 2 : write_pixels(argv[2], argv[3], size, argv[5]);
  }
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s IN.svg OUT.png SIZE\n       %s --pixels IN.svg OUT.cpp SIZE NAME\n", argv[0],
                 argv[0]);
    return 2;
  }
  const int size = size_of(argv[3]);
  if (size == 0) return 2;
  GdkPixbuf* icon = render(argv[1], size);
  if (icon == nullptr) return 1;
  GError* error = nullptr;
  if (!gdk_pixbuf_save(icon, argv[2], "png", &error, nullptr)) {
    std::fprintf(stderr, "%s: %s\n", argv[2], error != nullptr ? error->message : "could not be written");
    g_object_unref(icon);
    return 1;
  }
  g_object_unref(icon);
  return 0;
}
