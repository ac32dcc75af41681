/*
 * Downloads a pinned model, builds it in a staging folder beside its final place, and renames it
 * into that place once it is complete. An archive is unpacked relative to open folder descriptors
 * and its links are then checked; a single file is moved in and may have to pass a check from the
 * caller. Both routes write the digest to a .ready marker just before the swap, and a later run
 * that finds a matching marker skips the download. The old model folder is removed only after the
 * steps before it have succeeded, and a failure after the download was verified clears staging and
 * download alike.
 */
#include "kivo/stt/install.hpp"

#include <algorithm>
#include <fstream>
#include <memory>
#include <system_error>
#include <vector>

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include "kivo/core/log.hpp"

#include "text.hpp"

namespace kivo::stt {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "kivo_stt::model";

// The marker records the digest of the download, not of the installed files, so a match says which
// version was installed and does not hash anything again. A spec without a digest never matches,
// and a changed digest in the spec makes an existing install count as absent.
bool marker_holds(const fs::path& dir, std::string_view sha256) {
  if (sha256.empty()) return false;
  std::ifstream in(dir / ".ready", std::ios::binary);
  if (!in) return false;
  std::string text((std::istreambuf_iterator<char>(in)), {});
  if (in.bad()) return false;
  // Trimming lets a marker that ends in a newline still match.
  return digest_matches(trim_ascii_space(text), sha256);
}

std::string sys_text(int err) { return std::error_code(err, std::generic_category()).message(); }

// Writes the marker as a new file: whatever stood at its name (a link the archive planted, say) is
// removed first, and the file is created without following links.
ModelResult<void> write_marker(const fs::path& file, std::string_view sha256) {
  if (::unlink(file.c_str()) != 0 && errno != ENOENT)
    return std::unexpected(ModelError::storage("could not replace " + file.string() + ": " + sys_text(errno)));
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0)
    return std::unexpected(
        ModelError::storage("could not write the ready marker " + file.string() + ": " + sys_text(errno)));
  // A short write counts as failure, since a truncated digest would never match later. The result
  // of close is checked too, because some file systems report a failed write only there.
  const bool ok = ::write(fd, sha256.data(), sha256.size()) == static_cast<ssize_t>(sha256.size());
  if (::close(fd) != 0 || !ok)
    return std::unexpected(ModelError::storage("could not write the ready marker " + file.string()));
  return {};
}

// A relative path with no ".." component and no root.
bool stays_inside(const fs::path& p) {
  // Callers normalize first, so "a/../b" arrives as "b" and passes, while "a/../../b" arrives as
  // "../b" and is refused. An empty path is refused as well, which covers an entry without a name.
  if (p.empty() || p.has_root_path() || p.is_absolute()) return false;
  for (const auto& part : p)
    if (part == "..") return false;
  return true;
}

struct ArchiveCloser {
  void operator()(archive* a) const { archive_read_free(a); }
};
struct DiskCloser {
  void operator()(archive* a) const { archive_write_free(a); }
};

// libarchive may have no error text to give and then returns null, from which a std::string must
// not be built.
std::string archive_text(archive* a, std::string_view fallback) {
  const char* e = archive_error_string(a);
  return e ? std::string(e) : std::string(fallback);
}

}  // namespace

ModelResult<void> remove_dir_if_present(const fs::path& path) {
  std::error_code ec;
  // The status of the path itself is read, not that of a link's target, so a dangling link is
  // still found and removed. remove_all deletes a link without touching what it points to.
  const auto st = fs::symlink_status(path, ec);
  if (ec || !fs::exists(st)) return {};
  fs::remove_all(path, ec);
  if (ec) return std::unexpected(ModelError::storage(ec.message()));
  return {};
}

bool speech_model_marker_valid(const fs::path& models, const SpeechModelSpec& spec) {
  return marker_holds(models / std::string(spec.id), spec.sha256);
}

bool model_file_marker_valid(const fs::path& models, const ModelFileSpec& spec) {
  return marker_holds(models / spec.id, spec.sha256);
}

ModelFileSpec vad_model_file_spec() {
  // The fields are given by position, so their order here must follow the declaration of
  // ModelFileSpec.
  const auto& v = vad_model_spec();
  return {std::string(v.id), std::string(kVadModelFileName), std::string(v.url), std::string(v.sha256),
          v.archive_bytes};
}

namespace {

// Sole owner of a file descriptor, with -1 for none. Moving leaves -1 behind, so a descriptor is
// closed once; the early returns of the unpacking code rely on the destructor to close what they
// hold.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  // Gives up ownership without closing, for a caller that needs to see the result of close, which
  // reset drops.
  int release() { return std::exchange(fd_, -1); }
  explicit operator bool() const { return fd_ >= 0; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

ModelError entry_error(const fs::path& name, std::string_view what) {
  return ModelError::unpack(fmt::format("the archive entry \"{}\" {}", name.string(), what));
}

// The folder holding `name` under `root`, each folder on the way opened (and made, when `create`)
// without following a link: an entry can never be written through a link.
ModelResult<Fd> open_parent(int root, const fs::path& name, bool create) {
  // A duplicate is walked so that the caller's root stays open for the next entry. A name without
  // a parent folder gets this duplicate back as its folder.
  Fd cur(::dup(root));
  if (!cur) return std::unexpected(ModelError::storage(sys_text(errno)));
  for (const auto& part : name.parent_path()) {
    if (part.empty() || part == ".") continue;
    // An existing name is accepted here whatever it is; the openat below decides whether it is a
    // real folder.
    if (create && ::mkdirat(cur.get(), part.c_str(), 0755) != 0 && errno != EEXIST)
      return std::unexpected(entry_error(name, "could not be written: " + sys_text(errno)));
    Fd next(::openat(cur.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next) {
      // With O_NOFOLLOW and O_DIRECTORY together, a link at this name can fail with either code. A
      // plain file in a folder's place gives ENOTDIR and so gets the same message.
      if (errno == ELOOP || errno == ENOTDIR)
        return std::unexpected(entry_error(name, "would be written through a link"));
      return std::unexpected(entry_error(name, "could not be written: " + sys_text(errno)));
    }
    // The assignment closes the folder above, so a deep path does not pile up open descriptors.
    cur = std::move(next);
  }
  return cur;
}

// Every link under `top` must lead, once every link on the way is followed, to a file or folder inside
// `top` itself. The links are judged in the order of their names, so that the one named in a refusal
// does not hang on the order the file system lists a folder in.
ModelResult<void> check_links(const fs::path& top) {
  std::error_code ec;
  // The targets below are fully resolved, so the top must be too: if the models folder is reached
  // through a link, comparing with the unresolved path would refuse good links.
  const fs::path real_top = fs::canonical(top, ec);
  if (ec) return std::unexpected(ModelError::unpack(ec.message()));
  std::vector<fs::path> links;
  fs::recursive_directory_iterator it(top, fs::directory_options::none, ec), end;
  if (ec) return std::unexpected(ModelError::unpack(ec.message()));
  for (; it != end; it.increment(ec)) {
    if (ec) return std::unexpected(ModelError::unpack(ec.message()));
    // The iterator's default options do not descend through links to folders, so the walk stays
    // under the top folder and cannot loop.
    if (it->is_symlink(ec)) links.push_back(it->path());
  }
  std::ranges::sort(links);
  for (const auto& link : links) {
    const fs::path rel = link.lexically_relative(top);
    std::error_code rec;
    // This fails for a target that does not exist and for links that lead in a circle; both are
    // refused.
    const fs::path target = fs::canonical(link, rec);
    if (rec) return std::unexpected(entry_error(rel, "links to nothing inside the model folder"));
    // With a top of /s/m, the target /s/m/x gives "x" and passes, while /s/n gives "../n" and is
    // refused.
    const fs::path inside = target.lexically_relative(real_top);
    if (target != real_top && (inside.empty() || *inside.begin() == ".."))
      return std::unexpected(entry_error(rel, "links outside the model folder"));
  }
  return {};
}

}  // namespace

// Expects dest to exist already. It stops at the first bad entry and leaves what was written so
// far, so the caller has to clear the folder. A max_bytes of 0 means no limit.
ModelResult<void> unpack_tar_bz2(const fs::path& file, const fs::path& dest, std::uint64_t max_bytes) {
  std::unique_ptr<archive, ArchiveCloser> in(archive_read_new());
  archive_read_support_filter_bzip2(in.get());
  archive_read_support_format_tar(in.get());
  if (archive_read_open_filename(in.get(), file.c_str(), kHashChunkBytes) != ARCHIVE_OK)
    return std::unexpected(ModelError::unpack(archive_text(in.get(), "the archive could not be opened")));
  // Links above `dest` (a models folder reached through one, say) are the user's business; everything
  // below it is made here, relative to this folder, without following any link.
  Fd root(::open(dest.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!root) return std::unexpected(ModelError::storage("could not open " + dest.string() + ": " + sys_text(errno)));
  std::uint64_t total = 0;
  // Written as a subtraction so that the sum cannot overflow; testing more against max_bytes first
  // keeps that subtraction from wrapping. With a limit of 100 and a total of 90, 20 more is
  // refused because 90 > 80, while 10 more just fits.
  auto over_cap = [&](std::uint64_t more) { return max_bytes > 0 && (more > max_bytes || total > max_bytes - more); };
  const auto cap_error = [&] {
    return ModelError::unpack(fmt::format("the archive unpacks to more than the model's {} bytes", max_bytes));
  };
  for (;;) {
    archive_entry* entry = nullptr;
    const int r = archive_read_next_header(in.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    // Results down to ARCHIVE_WARN leave the entry usable, so only the lower, worse codes end the
    // unpacking.
    if (r < ARCHIVE_WARN) return std::unexpected(ModelError::unpack(archive_text(in.get(), "the archive is damaged")));
    const char* raw = archive_entry_pathname(entry);
    const fs::path name = fs::path(raw ? raw : "").lexically_normal();
    if (!stays_inside(name))
      return std::unexpected(ModelError::unpack(
          fmt::format("the archive entry \"{}\" would be written outside the staging folder", name.string())));
    // An entry for the archive's own root, such as "./", needs nothing made because dest is
    // already there.
    if (name == ".") continue;
    // A folder entry may end in a slash, which leaves the filename empty. For "a/b/" the leaf
    // becomes "b" and the path to walk "a/b", so open_parent stops at "a" and the entry itself is
    // made below.
    const fs::path leaf_path = name.filename().empty() ? name.parent_path().filename() : name.filename();
    const fs::path where = name.filename().empty() ? name.parent_path() : name;
    const std::string leaf = leaf_path.string();
    auto parent = open_parent(root.get(), where, true);
    if (!parent) return std::unexpected(parent.error());
    const int pfd = parent->get();

    // This comes before the switch on file type because a hard link has to be made from its target
    // rather than from data in the entry. The target must already have been unpacked, so the order
    // of entries in the archive matters.
    if (const char* hard = archive_entry_hardlink(entry)) {
      const fs::path target = fs::path(hard).lexically_normal();
      if (!stays_inside(target)) return std::unexpected(entry_error(name, "links outside the staging folder"));
      auto tparent = open_parent(root.get(), target, false);
      if (!tparent) return std::unexpected(entry_error(name, "links to nothing the archive holds"));
      struct stat st {};
      // The target's own type is read without following it, so a symbolic link cannot serve as the
      // source of a hard link.
      if (::fstatat(tparent->get(), target.filename().c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
        return std::unexpected(entry_error(name, "links to something that is not a regular file of the archive"));
      if (::linkat(tparent->get(), target.filename().c_str(), pfd, leaf.c_str(), 0) != 0)
        return std::unexpected(entry_error(name, "could not be written: " + sys_text(errno)));
      continue;
    }
    switch (archive_entry_filetype(entry)) {
      case AE_IFDIR:
        if (::mkdirat(pfd, leaf.c_str(), 0755) != 0 && errno != EEXIST)
          return std::unexpected(entry_error(name, "could not be written: " + sys_text(errno)));
        {
          // EEXIST also arises when a link or file holds the name, so the type is checked without
          // following. A folder listed twice is fine.
          struct stat st {};
          if (::fstatat(pfd, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode))
            return std::unexpected(entry_error(name, "would be written through a link"));
        }
        break;
      case AE_IFLNK: {
        const char* link = archive_entry_symlink(entry);
        const fs::path target = link ? fs::path(link) : fs::path();
        // The link text is judged from the folder that holds the link: in "m/a/l", "../b" gives
        // "m/b" and passes, while "../../../x" gives "../x" and is refused. This test works on
        // names alone, since the target may come later in the archive; check_links follows the
        // real links afterwards.
        if (target.empty() || target.is_absolute() || !stays_inside((name.parent_path() / target).lexically_normal()))
          return std::unexpected(entry_error(name, "links outside the staging folder"));
        if (::symlinkat(link, pfd, leaf.c_str()) != 0)
          return std::unexpected(entry_error(name, "could not be written: " + sys_text(errno)));
        break;
      }
      case AE_IFREG: {
        const auto declared = archive_entry_size(entry);
        // An entry that declares too much is refused before its file is created. The total is not
        // raised here, as the blocks are counted when they arrive.
        if (declared > 0 && over_cap(static_cast<std::uint64_t>(declared))) return std::unexpected(cap_error());
        // Read and write bits only: no execute, set-id or sticky bits from an archive.
        const mode_t mode = (archive_entry_perm(entry) & 0644) | 0600;
        // O_EXCL makes a second entry of the same name an error, so a later entry cannot overwrite
        // a file or write through a hard link made earlier.
        Fd out(::openat(pfd, leaf.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
        if (!out) {
          if (errno == EEXIST || errno == ELOOP)
            return std::unexpected(entry_error(name, "names a file the archive already holds"));
          return std::unexpected(entry_error(name, "could not be written: " + sys_text(errno)));
        }
        std::uint64_t written = 0;  // the file's length so far, holes of a sparse entry included
        for (;;) {
          const void* buf;
          size_t size;
          la_int64_t offset;
          const int d = archive_read_data_block(in.get(), &buf, &size, &offset);
          if (d == ARCHIVE_EOF) break;
          if (d < ARCHIVE_WARN)
            return std::unexpected(ModelError::unpack(archive_text(in.get(), "the archive is damaged")));
          // Blocks must come in rising order without overlap. This also keeps the subtraction for
          // grow from wrapping below zero.
          if (offset < 0 || static_cast<std::uint64_t>(offset) < written)
            return std::unexpected(ModelError::unpack("the archive is damaged"));
          // Holes count toward the limit: with 10 bytes so far, a block of 5 at offset 30 grows
          // the file by 25, to 35.
          const std::uint64_t grow = static_cast<std::uint64_t>(offset) + size - written;
          if (over_cap(grow)) return std::unexpected(cap_error());
          total += grow;
          const char* p = static_cast<const char*>(buf);
          std::uint64_t at = static_cast<std::uint64_t>(offset);
          for (std::size_t left = size; left > 0;) {
            const ssize_t n = ::pwrite(out.get(), p, left, static_cast<off_t>(at));
            if (n < 0 && errno == EINTR) continue;
            // A write of zero bytes is treated as failure, since retrying it could loop forever.
            if (n <= 0) return std::unexpected(entry_error(name, "could not be written: " + sys_text(errno)));
            p += n;
            at += static_cast<std::uint64_t>(n);
            left -= static_cast<std::size_t>(n);
          }
          written = static_cast<std::uint64_t>(offset) + size;
        }
        const int fd = out.release();
        // A sparse file can end in a hole, given as an empty block at the end offset. That raises
        // written without writing a byte, so the length has to be set here.
        const bool sized = ::ftruncate(fd, static_cast<off_t>(written)) == 0;
        if (::close(fd) != 0 || !sized)
          return std::unexpected(entry_error(name, "could not be written: " + sys_text(errno)));
        break;
      }
      default:
        return std::unexpected(entry_error(name, "is not a regular file, folder or link"));
    }
  }
  return {};
}

namespace {

// After the archive was verified, a failed unpack or move leaves nothing behind: not the staging
// folder (which may hold links or half-written files) and not the verified download, which would
// only fail the same way again.
void discard_failed_unpack(const fs::path& staging, const fs::path& part, std::string_view id) {
  std::error_code ec;
  fs::remove_all(staging, ec);
  if (ec)
    log::warn("could not remove the staging folder of a failed install",
              {{"model", id}, {"dir", staging}, {"error", ec.message()}}, kTarget);
  ec.clear();
  fs::remove(part, ec);
  if (ec)
    log::warn("could not remove the download of a failed install",
              {{"model", id}, {"part", part}, {"error", ec.message()}}, kTarget);
}

}  // namespace

// Returns the model's folder, whether it was just installed or already there. Except for a
// cancelled download, each failure is also sent to progress as a failed phase.
ModelResult<fs::path> install_model_archive(const fs::path& models, const SpeechModelSpec& spec,
                                            const CancelFlag& cancel, const InstallProgress& progress,
                                            const DownloadOptions& options) {
  auto send = [&](const InstallPhase& p) {
    if (progress) progress(p);
  };
  const std::string id(spec.id);
  send(InstallPhase::checking());
  const fs::path model_dir = models / id;
  if (!spec.sha256.empty() && speech_model_marker_valid(models, spec)) {
    log::info("model already installed", {{"model", id}, {"dir", model_dir}}, kTarget);
    send(InstallPhase::installed());
    return model_dir;
  }
  const DownloadSpec dl{id, std::string(spec.url), std::string(spec.sha256), spec.archive_bytes};
  // Asked before any download starts, so a refusal leaves the disk as it was.
  if (auto pinned = require_pinned_sha256(dl); !pinned) {
    send(InstallPhase::failed(pinned.error().message()));
    return std::unexpected(pinned.error());
  }
  const fs::path part = partial_download_path(models, id);
  const fs::path staging = models / (".staging-" + id);
  // Separates two kinds of failure: before it is set, the partial download is left alone;
  // afterwards both the download and staging are discarded.
  bool verified = false;
  // The steps sit in a lambda so that each early return passes through the same cleanup and
  // reporting below.
  auto steps = [&]() -> ModelResult<void> {
    KIVO_TRY(download_model_archive(models, dl, part, cancel, progress, options));
    verified = true;
    send(InstallPhase::unpacking());
    // Leftovers of an interrupted run would collide with the exclusive creation of files during
    // unpacking.
    KIVO_TRY(remove_dir_if_present(staging));
    std::error_code ec;
    fs::create_directories(staging, ec);
    if (ec) return std::unexpected(ModelError::storage(ec.message()));
    KIVO_TRY(unpack_tar_bz2(part, staging, spec.unpacked_bytes));
    // The model's top folder inside what was unpacked.
    fs::path source;
    // A real folder named after the id wins even if others stand beside it. Otherwise a single
    // folder of another name is taken, and with no folder at all the staging folder itself becomes
    // the model. Two or more folders without a match are refused as ambiguous. Whatever lies
    // outside the chosen folder is deleted with staging.
    if (fs::is_directory(fs::symlink_status(staging / id, ec))) {
      source = staging / id;
    } else {
      std::vector<fs::path> dirs;
      fs::directory_iterator it(staging, ec);
      if (ec) return std::unexpected(ModelError::unpack(ec.message()));
      for (const auto& e : it)
        if (e.is_directory(ec) && !e.is_symlink(ec)) dirs.push_back(e.path());
      if (dirs.size() == 1) {
        source = dirs[0];
      } else if (dirs.empty()) {
        source = staging;
      } else {
        return std::unexpected(ModelError::unpack(
            fmt::format("archive unpacked to {} top-level directories; expected one named {}", dirs.size(), id)));
      }
    }
    // Only the chosen folder is moved, so a link to a sibling in staging, which unpacking accepts,
    // would be left dangling and is refused here.
    KIVO_TRY(check_links(source));
    KIVO_TRY(write_marker(source / ".ready", spec.sha256));
    // A rename cannot replace a folder that has content, so the old one goes first. Until this
    // line an earlier install is untouched; an interruption between the two steps leaves no model
    // folder rather than a half-filled one.
    KIVO_TRY(remove_dir_if_present(model_dir));
    fs::rename(source, model_dir, ec);
    if (ec) return std::unexpected(ModelError::storage(ec.message()));
    // The model is already in place, so a failed cleanup does not fail the install. If staging
    // itself was the source, it is gone by now.
    fs::remove_all(staging, ec);
    fs::remove(part, ec);
    return {};
  };
  auto r = steps();
  if (!r && verified) discard_failed_unpack(staging, part, id);
  if (!r) {
    // A cancelled download sends no failed phase; the caller learns of it from the returned error.
    if (r.error().kind() == ModelErrorKind::cancelled) {
      log::info("model download cancelled; the partial download was kept", {{"model", id}, {"part", part}}, kTarget);
    } else {
      log::error("model install failed", {{"model", id}, {"error", r.error().message()}}, kTarget);
      send(InstallPhase::failed(r.error().message()));
    }
    return std::unexpected(r.error());
  }
  log::info("model installed", {{"model", id}, {"dir", model_dir}}, kTarget);
  send(InstallPhase::installed());
  return model_dir;
}

// Same course as install_model_archive for a model that is one file, but it returns the path of
// that file, sends no unpacking phase, and can let the caller refuse the download before it
// replaces anything.
ModelResult<fs::path> install_model_file(const fs::path& models, const ModelFileSpec& spec, const CancelFlag& cancel,
                                         const InstallProgress& progress, const DownloadOptions& options,
                                         const StagedFileCheck& check) {
  auto send = [&](const InstallPhase& p) {
    if (progress) progress(p);
  };
  send(InstallPhase::checking());
  const fs::path model_dir = models / spec.id;
  const fs::path installed = model_dir / spec.file;
  // A file removed by hand leaves its marker behind: that folder is replaced like one without a marker.
  if (std::error_code ec; model_file_marker_valid(models, spec) && fs::is_regular_file(installed, ec)) {
    log::info("model file already installed", {{"model", spec.id}, {"dir", model_dir}}, kTarget);
    send(InstallPhase::installed());
    return installed;
  }
  const DownloadSpec dl{spec.id, spec.url, spec.sha256, spec.size};
  if (auto pinned = require_pinned_sha256(dl); !pinned) {
    send(InstallPhase::failed(pinned.error().message()));
    return std::unexpected(pinned.error());
  }
  const fs::path part = partial_download_path(models, spec.id);
  const fs::path staging = models / (".staging-" + spec.id);
  bool verified = false;
  auto steps = [&]() -> ModelResult<void> {
    KIVO_TRY(download_model_archive(models, dl, part, cancel, progress, options));
    verified = true;
    KIVO_TRY(remove_dir_if_present(staging));
    std::error_code ec;
    fs::create_directories(staging, ec);
    if (ec) return std::unexpected(ModelError::storage(ec.message()));
    // The download becomes the staged file, so nothing is left at its old path to clean up after a
    // success.
    fs::rename(part, staging / spec.file, ec);
    if (ec) return std::unexpected(ModelError::storage(ec.message()));
    if (check) {
      // A returned value means refusal and holds the reason, which becomes the error's text; an
      // empty result lets the install go on.
      if (auto refused = check(staging / spec.file)) {
        // The verified download is what the address serves: keeping it would only refuse it again.
        fs::remove_all(staging, ec);
        return std::unexpected(ModelError::rejected(std::move(*refused)));
      }
    }
    KIVO_TRY(write_marker(staging / ".ready", spec.sha256));
    KIVO_TRY(remove_dir_if_present(model_dir));
    // The whole staging folder becomes the model folder, so the file and its marker appear
    // together.
    fs::rename(staging, model_dir, ec);
    if (ec) return std::unexpected(ModelError::storage(ec.message()));
    return {};
  };
  auto r = steps();
  if (!r && verified) discard_failed_unpack(staging, part, spec.id);
  if (!r) {
    if (r.error().kind() != ModelErrorKind::cancelled) {
      log::error("model file install failed", {{"model", spec.id}, {"error", r.error().message()}}, kTarget);
      send(InstallPhase::failed(r.error().message()));
    }
    return std::unexpected(r.error());
  }
  log::info("model file installed", {{"model", spec.id}, {"dir", model_dir}}, kTarget);
  send(InstallPhase::installed());
  return installed;
}

}  // namespace kivo::stt
