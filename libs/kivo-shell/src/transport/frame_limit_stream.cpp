/*
 * Puts a GInputStream subclass between a connection and libsoup and runs the bytes it reads
 * through a WebSocket frame parser. Both the blocking and the non-blocking read go through
 * read_through, which feeds chunks of the base stream to FrameFilter and serves the caller from
 * the `ready` buffer that the filter fills. The parser's position, the running message size and
 * `ready` persist between reads, so a frame may be split at any byte. Polling therefore has to
 * consider `ready` as well as the base stream. bounded_websocket_stream ties the parts together
 * and pairs this input with the untouched output.
 */
#include "frame_limit_stream.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <utility>

namespace kivo::shell {

namespace {

// Follows the client's frames byte by byte (RFC 6455, section 5.2) and keeps what may pass.
class FrameFilter {
 public:
  FrameFilter(std::uint64_t limit, std::function<void()> over_limit)
      : limit_(limit), over_limit_(std::move(over_limit)) {}

  // Takes bytes read from the peer; what libsoup may read goes to `out`. True when this call found
  // the first message over the bound.
  bool feed(const unsigned char* p, std::size_t n, std::string& out) {
    bool tripped_now = false;
    while (n > 0) {
      if (payload_left_ > 0) {
        // The minimum is taken in 64 bits because a declared payload can exceed size_t; the result
        // never exceeds n, so the cast loses nothing.
        const std::size_t k = static_cast<std::size_t>(std::min<std::uint64_t>(payload_left_, n));
        if (pass_) out.append(reinterpret_cast<const char*>(p), k);
        p += k;
        n -= k;
        payload_left_ -= k;
        continue;
      }
      header_[header_len_++] = *p++;
      --n;
      // Nothing goes to `out` while a header is incomplete, since the pass or drop decision needs
      // the whole length field.
      if (header_len_ < 2) continue;
      const unsigned len7 = header_[1] & 0x7f;
      // Two fixed bytes, then 0, 2 or 8 bytes of extended length, then 4 of mask key if the mask
      // bit is set. A masked frame with len7 of 126 needs 2 + 2 + 4 = 8; the largest is 2 + 8 + 4
      // = 14, the size of header_.
      std::size_t need = 2 + (len7 == 126 ? 2 : len7 == 127 ? 8 : 0) + ((header_[1] & 0x80) ? 4 : 0);
      if (header_len_ < need) continue;
      std::uint64_t length = len7;
      if (len7 == 126) length = (std::uint64_t(header_[2]) << 8) | header_[3];
      if (len7 == 127) {
        length = 0;
        for (int i = 2; i < 10; ++i) length = (length << 8) | header_[i];
      }
      const bool fin = (header_[0] & 0x80) != 0;
      const unsigned opcode = header_[0] & 0x0f;
      if (opcode & 0x08) {
        pass_ = true;  // a control frame (close, ping, pong) always reaches libsoup
      } else if (tripped_) {
        // Must be set again for each data frame, because a control frame in between turns pass_
        // back on.
        pass_ = false;
      } else {
        // A nonzero opcode starts a new count and opcode 0 adds to it, saturating so that a huge
        // declared length cannot wrap below the limit. With a limit of 100, a first fragment of 60
        // passes; a continuation of 60 makes 120 and is dropped before its payload arrives.
        message_ = opcode != 0 ? length : (length > UINT64_MAX - message_ ? UINT64_MAX : message_ + length);
        pass_ = message_ <= limit_;
        if (!pass_) tripped_ = tripped_now = true;
        if (fin) message_ = 0;
      }
      if (pass_) out.append(reinterpret_cast<const char*>(header_.data()), header_len_);
      header_len_ = 0;
      payload_left_ = length;
    }
    return tripped_now;
  }

  // Calls the owner once the read that found the message has returned to libsoup.
  void report() {
    if (!over_limit_) return;
    // Emptying over_limit_ makes a second call do nothing. The heap copy belongs to the source,
    // not to this filter, so what the callback captures must stay valid until the idle source has
    // run.
    auto* call = new std::function<void()>(std::exchange(over_limit_, nullptr));
    GSource* idle = g_idle_source_new();
    g_source_set_callback(
        idle,
        [](gpointer p) -> gboolean {
          (*static_cast<std::function<void()>*>(p))();
          return G_SOURCE_REMOVE;
        },
        call, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
    g_source_attach(idle, g_main_context_get_thread_default());
    g_source_unref(idle);
  }

 private:
  std::uint64_t limit_;
  std::function<void()> over_limit_;
  std::array<unsigned char, 14> header_{};
  std::size_t header_len_ = 0;
  std::uint64_t payload_left_ = 0;
  std::uint64_t message_ = 0;  // the data bytes of the message being received so far
  bool pass_ = true;
  bool tripped_ = false;
};

}  // namespace

}  // namespace kivo::shell

extern "C" {

// GObject allocates this struct without running C++ constructors, so the C++ members are pointers,
// created and deleted by hand.
struct KivoBoundedInput {
  GInputStream parent_instance;
  GIOStream* base;
  kivo::shell::FrameFilter* filter;
  std::string* ready;  // bytes already let through and not yet read
};

struct KivoBoundedInputClass {
  GInputStreamClass parent_class;
};

static void kivo_bounded_input_pollable_init(GPollableInputStreamInterface* iface);

G_DEFINE_TYPE_WITH_CODE(KivoBoundedInput, kivo_bounded_input, G_TYPE_INPUT_STREAM,
                        G_IMPLEMENT_INTERFACE(G_TYPE_POLLABLE_INPUT_STREAM, kivo_bounded_input_pollable_init))

}  // extern "C"

namespace {

KivoBoundedInput* self_of(gpointer p) { return reinterpret_cast<KivoBoundedInput*>(p); }
GPollableInputStream* base_input(KivoBoundedInput* s) {
  return G_POLLABLE_INPUT_STREAM(g_io_stream_get_input_stream(s->base));
}

gssize take_ready(KivoBoundedInput* s, void* buffer, gsize count) {
  const gsize n = std::min<gsize>(count, s->ready->size());
  std::copy_n(s->ready->data(), n, static_cast<char*>(buffer));
  s->ready->erase(0, n);
  return static_cast<gssize>(n);
}

// Reads from the peer until something may pass, the peer would block (an error of WOULD_BLOCK),
// the stream ends (0) or fails (-1).
template <class Read>
gssize read_through(KivoBoundedInput* s, void* buffer, gsize count, Read read) {
  unsigned char chunk[16384];
  // A chunk may yield nothing, being all dropped payload or part of a header. Returning 0 then
  // would signal end of stream, so it reads again.
  while (s->ready->empty()) {
    const gssize got = read(chunk, sizeof chunk);
    if (got <= 0) return got;
    if (s->filter->feed(chunk, static_cast<std::size_t>(got), *s->ready)) s->filter->report();
  }
  return take_ready(s, buffer, count);
}

gssize bounded_read(GInputStream* stream, void* buffer, gsize count, GCancellable* cancellable, GError** error) {
  auto* s = self_of(stream);
  return read_through(s, buffer, count, [&](unsigned char* into, gsize size) {
    return g_input_stream_read(G_INPUT_STREAM(base_input(s)), into, size, cancellable, error);
  });
}

gssize bounded_read_nonblocking(GPollableInputStream* stream, void* buffer, gsize count, GError** error) {
  auto* s = self_of(stream);
  return read_through(s, buffer, count, [&](unsigned char* into, gsize size) {
    // The interface's read_nonblocking slot takes no cancellable, hence the nullptr.
    return g_pollable_input_stream_read_nonblocking(base_input(s), into, size, nullptr, error);
  });
}

gboolean bounded_close(GInputStream* stream, GCancellable* cancellable, GError** error) {
  // The whole connection goes with its input: libsoup closes the input and then the output.
  return g_io_stream_close(self_of(stream)->base, cancellable, error);
}

gboolean bounded_can_poll(GPollableInputStream* stream) {
  return g_pollable_input_stream_can_poll(base_input(self_of(stream)));
}

gboolean bounded_is_readable(GPollableInputStream* stream) {
  auto* s = self_of(stream);
  // True is only a hint: the base's bytes may all be dropped, and the read then reports
  // WOULD_BLOCK.
  return !s->ready->empty() || g_pollable_input_stream_is_readable(base_input(s));
}

GSource* bounded_create_source(GPollableInputStream* stream, GCancellable* cancellable) {
  auto* s = self_of(stream);
  // Bytes in `ready` have already left the base stream, whose source might never fire for them, so
  // a zero timeout wakes the reader at once.
  GSource* base =
      s->ready->empty() ? g_pollable_input_stream_create_source(base_input(s), nullptr) : g_timeout_source_new(0);
  GSource* source = g_pollable_source_new_full(stream, base, cancellable);
  // The pollable source holds its own reference to the child.
  g_source_unref(base);
  return source;
}

void bounded_finalize(GObject* object) {
  auto* s = self_of(object);
  delete s->filter;
  delete s->ready;
  // `base` is kept until finalize because GInputStream's dispose closes a stream still open, and
  // bounded_close needs it.
  g_clear_object(&s->base);
  G_OBJECT_CLASS(kivo_bounded_input_parent_class)->finalize(object);
}

}  // namespace

extern "C" {

static void kivo_bounded_input_init(KivoBoundedInput* self) {
  self->base = nullptr;
  self->filter = nullptr;
  self->ready = new std::string();
}

static void kivo_bounded_input_class_init(KivoBoundedInputClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = bounded_finalize;
  G_INPUT_STREAM_CLASS(klass)->read_fn = bounded_read;
  G_INPUT_STREAM_CLASS(klass)->close_fn = bounded_close;
}

static void kivo_bounded_input_pollable_init(GPollableInputStreamInterface* iface) {
  iface->can_poll = bounded_can_poll;
  iface->is_readable = bounded_is_readable;
  iface->create_source = bounded_create_source;
  iface->read_nonblocking = bounded_read_nonblocking;
}

}  // extern "C"

namespace kivo::shell {

// The caller owns the returned stream and keeps its own reference to `base`. The input must get
// `base` and `filter` here before any read, as init leaves both null.
GIOStream* bounded_websocket_stream(GIOStream* base, std::uint64_t max_message_bytes,
                                    std::function<void()> over_limit) {
  auto* input = static_cast<KivoBoundedInput*>(g_object_new(kivo_bounded_input_get_type(), nullptr));
  input->base = G_IO_STREAM(g_object_ref(base));
  input->filter = new FrameFilter(max_message_bytes, std::move(over_limit));
  GIOStream* stream = g_simple_io_stream_new(G_INPUT_STREAM(input), g_io_stream_get_output_stream(base));
  // The simple IO stream has taken its own reference to the input, so this one is dropped.
  g_object_unref(input);
  return stream;
}

}  // namespace kivo::shell
