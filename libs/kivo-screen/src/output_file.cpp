#include "output_file.hpp"

#include <cerrno>
#include <mutex>

#include <fcntl.h>
#include <unistd.h>

extern "C" {
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

namespace kivo::screen::detail {

namespace {

constexpr int kIoBuffer = 64 * 1024;

#if LIBAVFORMAT_VERSION_MAJOR >= 61
int write_packet(void* opaque, const std::uint8_t* buf, int size) {
#else
int write_packet(void* opaque, std::uint8_t* buf, int size) {
#endif
  auto* f = static_cast<OutputFile*>(opaque);
  if (f->error) return AVERROR(f->error);
  const auto index = f->writes++;
  if (f->fault)
    if (int e = f->fault(index); e != 0) {
      f->error = e;
      return AVERROR(e);
    }
  int done = 0;
  while (done < size) {
    const auto n = ::write(f->fd, buf + done, static_cast<std::size_t>(size - done));
    if (n < 0) {
      if (errno == EINTR) continue;
      f->error = errno;
      return AVERROR(f->error);
    }
    done += static_cast<int>(n);
  }
  return size;
}

std::int64_t seek_packet(void* opaque, std::int64_t offset, int whence) {
  auto* f = static_cast<OutputFile*>(opaque);
  if (whence == AVSEEK_SIZE) {
    const auto here = ::lseek(f->fd, 0, SEEK_CUR);
    const auto end = ::lseek(f->fd, 0, SEEK_END);
    ::lseek(f->fd, here, SEEK_SET);
    return end;
  }
  const auto r = ::lseek(f->fd, offset, whence & ~AVSEEK_FORCE);
  return r < 0 ? AVERROR(errno) : r;
}

}  // namespace

OutputFile::~OutputFile() {
  if (fd >= 0) ::close(fd);
}

int OutputFile::open(const std::filesystem::path& p, WriteFault f) {
  path = p;
  fault = std::move(f);
  fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  return fd < 0 ? errno : 0;
}

int OutputFile::close() {
  if (fd < 0) return 0;
  const int r = ::close(fd);
  fd = -1;
  return r != 0 ? errno : 0;
}

void quiet_media_libraries() {
  static std::once_flag quiet;
  std::call_once(quiet, [] { av_log_set_level(AV_LOG_ERROR); });
}

AVIOContext* make_output_io(OutputFile& file) {
  auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBuffer));
  if (!buffer) return nullptr;
  AVIOContext* io = avio_alloc_context(buffer, kIoBuffer, 1, &file, nullptr, write_packet, seek_packet);
  if (!io) av_free(buffer);
  return io;
}

void free_output_io(AVIOContext*& io) {
  if (!io) return;
  av_freep(&io->buffer);
  avio_context_free(&io);
}

}  // namespace kivo::screen::detail
