#pragma once
// Plain HTTP/1.1 over loopback as the media player speaks it, written out by hand so that a test
// controls every byte of the request (an undecodable path, a keep-alive connection), and what a
// process holds while it answers (its open descriptors, its memory).
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include "kivo/testing/sockets.hpp"

namespace kivo::desktop::testing {

using kivo::testing::close_wait_sockets;

struct Reply {
  int status = 0;
  std::string head;  // lower-cased
  std::uint64_t body_bytes = 0;
  std::string body;  // kept when small
  // Keep-alive requests: the server ended the connection after its answer.
  bool closed_by_server = false;
};

enum class HttpConnection {
  close,                           // the request asks for one request per connection; the answer is read to its end
  keep_alive,                      // the answer is read by its length, then the client hangs up as a player does
  keep_alive_until_server_closes,  // the answer is read by its length, then the server's end awaited
};

// One request on a fresh connection. `target` is sent as written (not encoded).
inline Reply http_get(std::uint16_t port, const std::string& target, const std::string& extra = "",
                      HttpConnection mode = HttpConnection::close) {
  Reply out;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // A server that keeps the connection open answers no end: the wait for it is bounded.
  timeval limit{.tv_sec = 30, .tv_usec = 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return out;
  }
  const std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n" +
                              extra + (mode == HttpConnection::close ? "Connection: close\r\n" : "") + "\r\n";
  for (std::size_t sent = 0; sent < request.size();) {
    const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += std::size_t(n);
  }
  std::string head;
  std::vector<char> buf(64 * 1024);
  bool in_body = false;
  std::optional<std::uint64_t> length;
  const auto whole = [&] { return mode != HttpConnection::close && in_body && length && out.body_bytes >= *length; };
  while (!whole()) {
    const ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
    if (n <= 0) break;
    if (in_body) {
      out.body_bytes += std::uint64_t(n);
      if (out.body.size() < 4096) out.body.append(buf.data(), std::size_t(std::min<ssize_t>(n, 4096)));
      continue;
    }
    head.append(buf.data(), std::size_t(n));
    if (const auto split = head.find("\r\n\r\n"); split != std::string::npos) {
      in_body = true;
      out.body = head.substr(split + 4);
      out.body_bytes = out.body.size();
      head.resize(split);
      for (auto& c : head) c = char(std::tolower(static_cast<unsigned char>(c)));
      if (const auto at = head.find("\r\ncontent-length: "); at != std::string::npos)
        length = std::stoull(head.substr(at + 18));
    }
  }
  if (mode == HttpConnection::keep_alive_until_server_closes && whole())
    out.closed_by_server = ::recv(fd, buf.data(), 1, 0) == 0;
  ::close(fd);
  for (auto& c : head) c = char(std::tolower(static_cast<unsigned char>(c)));
  out.head = head;
  if (head.size() > 12) out.status = std::stoi(head.substr(9, 3));
  return out;
}

// A header's value in a reply (its name lower-cased); empty when absent.
inline std::string reply_header(const Reply& r, std::string_view name) {
  const std::string key = "\r\n" + std::string(name) + ": ";
  const auto at = r.head.find(key);
  if (at == std::string::npos) return {};
  const auto from = at + key.size();
  return r.head.substr(from, r.head.find("\r\n", from) - from);
}

// A field of /proc/<pid>/status in KiB ("VmRSS:", "VmHWM:").
inline std::uint64_t status_kib(std::string_view field, const std::string& pid = "self") {
  std::ifstream f("/proc/" + pid + "/status");
  std::string line;
  while (std::getline(f, line))
    if (line.starts_with(field)) return std::stoull(line.substr(field.size()));
  return 0;
}

// How far the resident memory of process `pid` rose above what it held when `work` began (its
// high-water mark is reset to that first).
struct MemoryRise {
  std::uint64_t before_kib = 0, peak_kib = 0;
  std::uint64_t grown_mib() const { return peak_kib > before_kib ? (peak_kib - before_kib) / 1024 : 0; }
};
template <class Work>
MemoryRise memory_rise(const std::string& pid, Work work) {
  { std::ofstream("/proc/" + pid + "/clear_refs") << "5"; }
  MemoryRise out;
  out.before_kib = status_kib("VmRSS:", pid);
  work();
  out.peak_kib = status_kib("VmHWM:", pid);
  return out;
}

// Every target fetched at once, a connection and a thread each.
inline std::vector<Reply> http_get_all(std::uint16_t port, const std::vector<std::string>& targets) {
  std::vector<Reply> replies(targets.size());
  std::vector<std::jthread> readers;
  for (std::size_t i = 0; i < targets.size(); ++i)
    readers.emplace_back([&, i] { replies[i] = http_get(port, targets[i]); });
  readers.clear();
  return replies;
}

// A file of `bytes` zeros that the disk holds almost nothing of.
inline bool sparse_file(const std::filesystem::path& f, std::uint64_t bytes) {
  std::filesystem::create_directories(f.parent_path());
  const int fd = ::open(f.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const bool sized = ::ftruncate(fd, off_t(bytes)) == 0;
  ::close(fd);
  return sized;
}

// The descriptors a process holds open.
inline std::size_t open_descriptors(const std::string& pid) {
  std::size_t n = 0;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator("/proc/" + pid + "/fd", ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
    ++n;
  return n;
}

// The media route's answers to ranges on a ten-byte file holding "0123456789": a single range is
// answered 206, one that starts at or past the end 416 with the length named, and one the route does
// not take (a list, a number past 64 bits) as if there were none, never libsoup's own multi-part or
// empty answer.
struct RangeCase {
  std::string range;
  int status;
  std::string body, content_range;
};
inline const std::vector<RangeCase>& ten_byte_range_cases() {
  static const std::vector<RangeCase> cases{
      {"", 200, "0123456789", ""},
      {"bytes=2-4", 206, "234", "bytes 2-4/10"},
      {"bytes=7-", 206, "789", "bytes 7-9/10"},
      {"bytes=-3", 206, "789", "bytes 7-9/10"},
      {"bytes=-30", 206, "0123456789", "bytes 0-9/10"},
      {"bytes=0-1,4-5", 200, "0123456789", ""},
      {"bytes=0-1,2-3", 200, "0123456789", ""},
      {"bytes=18446744073709551616-", 200, "0123456789", ""},
      {"bytes=99999999999999999999-", 200, "0123456789", ""},
      {"bytes=0-99999999999999999999", 200, "0123456789", ""},
      {"bytes=10-", 416, "", "bytes */10"},
      {"bytes=-0", 416, "", "bytes */10"},
  };
  return cases;
}

}  // namespace kivo::desktop::testing
