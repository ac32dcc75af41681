#pragma once
// A cpp-httplib server on loopback serving model files the tests make themselves, and the fixture
// helpers (SHA-256 of bytes, .tar.bz2 archives written with libarchive).
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <archive.h>
#include <archive_entry.h>
#include <fmt/format.h>
#include <httplib.h>
#include <openssl/evp.h>

namespace kivo::stt::testing {

inline std::string sha256_hex(std::string_view bytes) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), md, &len, EVP_sha256(), nullptr);
  std::string hex;
  for (unsigned i = 0; i < len; ++i) hex += fmt::format("{:02x}", md[i]);
  return hex;
}

inline std::string random_bytes(std::size_t n, unsigned seed) {
  std::string s(n, '\0');
  std::uint32_t x = seed * 2654435761u + 1;
  for (auto& c : s) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x & 0xFF);
  }
  return s;
}

struct TarEntry {
  std::string name;
  std::string content;  // regular files
  bool dir = false;
  std::string symlink;   // non-empty: a symbolic link to this target
  std::string hardlink;  // non-empty: a hard link to this entry
  unsigned type = 0;     // non-zero: this file type (AE_IFIFO, AE_IFCHR, ...) with no data
  unsigned perm = 0;     // non-zero: these permission bits in place of the usual ones
};

// A bzip2-compressed tar archive of the given entries, as bytes.
inline std::string make_tar_bz2(const std::vector<TarEntry>& entries) {
  std::vector<char> buf(64 << 20);
  size_t used = 0;
  archive* a = archive_write_new();
  archive_write_add_filter_bzip2(a);
  archive_write_set_format_pax_restricted(a);
  archive_write_open_memory(a, buf.data(), buf.size(), &used);
  for (const auto& e : entries) {
    archive_entry* en = archive_entry_new();
    archive_entry_set_pathname(en, e.name.c_str());
    if (e.type != 0) {
      archive_entry_set_filetype(en, e.type);
      archive_entry_set_perm(en, 0644);
    } else if (e.dir) {
      archive_entry_set_filetype(en, AE_IFDIR);
      archive_entry_set_perm(en, 0755);
    } else if (!e.symlink.empty()) {
      archive_entry_set_filetype(en, AE_IFLNK);
      archive_entry_set_symlink(en, e.symlink.c_str());
      archive_entry_set_perm(en, 0777);
    } else if (!e.hardlink.empty()) {
      archive_entry_set_filetype(en, AE_IFREG);
      archive_entry_set_hardlink(en, e.hardlink.c_str());
      archive_entry_set_perm(en, 0644);
    } else {
      archive_entry_set_filetype(en, AE_IFREG);
      archive_entry_set_perm(en, 0644);
      archive_entry_set_size(en, static_cast<la_int64_t>(e.content.size()));
    }
    if (e.perm != 0) archive_entry_set_perm(en, e.perm);
    archive_write_header(a, en);
    if (!e.dir && e.type == 0 && e.symlink.empty() && e.hardlink.empty())
      archive_write_data(a, e.content.data(), e.content.size());
    archive_entry_free(en);
  }
  archive_write_close(a);
  archive_write_free(a);
  return std::string(buf.data(), used);
}

// The transducer model files, under `prefix` ("" for the archive's top level).
inline std::vector<TarEntry> model_entries(const std::string& prefix) {
  std::vector<TarEntry> v;
  if (!prefix.empty()) v.push_back({prefix, "", true, "", ""});
  const std::string p = prefix.empty() ? "" : prefix + "/";
  for (auto f : {"encoder.int8.onnx", "decoder.int8.onnx", "joiner.int8.onnx"})
    v.push_back({p + f, std::string("contents of ") + f, false, "", ""});
  v.push_back({p + "tokens.txt", "<blk> 0\na 1\n", false, "", ""});
  return v;
}

// One file served under /<name>, with the behaviours the download must cope with.
class ModelServer {
 public:
  struct Served {
    std::string body;
    bool honour_range = true;      // answer "bytes=N-" with 206
    bool chunked = false;          // no Content-Length
    int status = 200;              // anything else is sent as that status with no body
    std::size_t stall_after = 0;   // non-zero: send this many bytes, then stop delivering
    std::size_t generated = 0;     // non-zero: a generated body of this many bytes (not kept in memory)
    int drip_ms = 0;               // non-zero: one byte at a time with this pause between bytes
    std::string redirect_to = "";  // non-empty: answered 302 to this file of the server
    std::size_t header_bytes = 0;  // non-zero: the answer carries one header line this long
  };
  struct Seen {
    std::string path, range, user_agent;
  };

  ModelServer() {
    svr_.Get(R"(/(.+))", [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); });
    svr_.set_keep_alive_timeout(1);
    svr_.set_read_timeout(1, 0);
    port_ = svr_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { svr_.listen_after_bind(); });
    while (!svr_.is_running()) std::this_thread::yield();
  }
  ~ModelServer() {
    {
      std::lock_guard lk(mu_);
      released_ = true;
    }
    cv_.notify_all();
    svr_.stop();
    thread_.join();
  }

  void serve(const std::string& name, Served s) {
    std::lock_guard lk(mu_);
    files_[name] = std::move(s);
  }
  std::string url(const std::string& name) const { return fmt::format("http://127.0.0.1:{}/{}", port_, name); }
  std::vector<Seen> requests() {
    std::lock_guard lk(mu_);
    return seen_;
  }
  // Lets a stalled response end.
  void release() {
    std::lock_guard lk(mu_);
    released_ = true;
    cv_.notify_all();
  }

  static char generated_byte(std::size_t i) { return static_cast<char>((i * 2654435761u) >> 13); }

 private:
  void handle(const httplib::Request& req, httplib::Response& res) {
    Served s;
    {
      std::lock_guard lk(mu_);
      seen_.push_back({req.matches[1], req.get_header_value("Range"), req.get_header_value("User-Agent")});
      auto it = files_.find(req.matches[1]);
      if (it == files_.end()) {
        res.status = 404;
        return;
      }
      s = it->second;
    }
    if (!s.redirect_to.empty()) {
      res.set_redirect(url(s.redirect_to));
      return;
    }
    if (s.header_bytes) res.set_header("X-Filler", std::string(s.header_bytes, 'x'));
    if (s.status != 200) {
      res.status = s.status;
      return;
    }
    // The server library cuts a sized body to the requested range itself (keeping the status it
    // is given); a chunked body is never cut, which is how a server that ignores Range is played.
    const auto range = req.get_header_value("Range");
    if (!range.empty() && !s.honour_range) s.chunked = true;
    res.status = (!range.empty() && s.honour_range) ? 206 : 200;
    if (s.generated) {
      const std::size_t n = s.generated;
      res.set_content_provider(n, "application/octet-stream",
                               [n](size_t offset, size_t length, httplib::DataSink& sink) {
                                 std::string chunk(std::min<std::size_t>(length, 1 << 20), '\0');
                                 for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = generated_byte(offset + i);
                                 sink.write(chunk.data(), chunk.size());
                                 (void)n;
                                 return true;
                               });
      return;
    }
    auto body = std::make_shared<std::string>(s.body);
    if (s.stall_after) {
      const std::size_t stall = s.stall_after;
      res.set_chunked_content_provider("application/octet-stream",
                                       [this, body, stall](size_t offset, httplib::DataSink& sink) {
                                         if (offset < stall) {
                                           sink.write(body->data() + offset, std::min(stall, body->size()) - offset);
                                           return true;
                                         }
                                         std::unique_lock lk(mu_);
                                         cv_.wait(lk, [&] { return released_; });
                                         return false;
                                       });
      return;
    }
    if (s.drip_ms) {
      const auto pause = std::chrono::milliseconds(s.drip_ms);
      res.set_content_provider(body->size(), "application/octet-stream",
                               [this, body, pause](size_t offset, size_t, httplib::DataSink& sink) {
                                 std::unique_lock lk(mu_);
                                 if (cv_.wait_for(lk, pause, [&] { return released_; })) return false;
                                 sink.write(body->data() + offset, 1);
                                 return true;
                               });
      return;
    }
    if (s.chunked) {
      res.set_chunked_content_provider("application/octet-stream", [body](size_t offset, httplib::DataSink& sink) {
        if (offset >= body->size()) {
          sink.done();
          return true;
        }
        const auto n = std::min<std::size_t>(body->size() - offset, 100000);
        sink.write(body->data() + offset, n);
        return true;
      });
      return;
    }
    const std::size_t n = body->size();
    res.set_content_provider(n, "application/octet-stream",
                             [body](size_t offset, size_t length, httplib::DataSink& sink) {
                               sink.write(body->data() + offset, std::min(length, body->size() - offset));
                               return true;
                             });
  }

  httplib::Server svr_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool released_ = false;
  std::map<std::string, Served> files_;
  std::vector<Seen> seen_;
};

}  // namespace kivo::stt::testing
