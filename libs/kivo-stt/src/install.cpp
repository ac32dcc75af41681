#include "kivo/stt/install.hpp"

#include <fstream>
#include <memory>
#include <system_error>

#include <archive.h>
#include <archive_entry.h>
#include <fmt/format.h>

#include "kivo/core/log.hpp"

#include "text.hpp"

namespace kivo::stt {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "kivo_stt::model";

bool marker_holds(const fs::path& dir, std::string_view sha256) {
  if (sha256.empty()) return false;
  std::ifstream in(dir / ".ready", std::ios::binary);
  if (!in) return false;
  std::string text((std::istreambuf_iterator<char>(in)), {});
  if (in.bad()) return false;
  return digest_matches(detail::trim(text), sha256);
}

ModelResult<void> write_marker(const fs::path& file, std::string_view sha256) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  if (!out) return std::unexpected(ModelError::storage(std::error_code(errno, std::generic_category()).message()));
  out.write(sha256.data(), static_cast<std::streamsize>(sha256.size()));
  out.close();
  if (!out) return std::unexpected(ModelError::storage("could not write the ready marker " + file.string()));
  return {};
}

// A relative path with no ".." component and no root.
bool stays_inside(const fs::path& p) {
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

std::string archive_text(archive* a, std::string_view fallback) {
  const char* e = archive_error_string(a);
  return e ? std::string(e) : std::string(fallback);
}

}  // namespace

ModelResult<void> remove_dir_if_present(const fs::path& path) {
  std::error_code ec;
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
  const auto& v = vad_model_spec();
  return {std::string(v.id), std::string(kVadModelFileName), std::string(v.url), std::string(v.sha256),
          v.archive_bytes};
}

ModelResult<void> unpack_tar_bz2(const fs::path& file, const fs::path& dest) {
  std::unique_ptr<archive, ArchiveCloser> in(archive_read_new());
  archive_read_support_filter_bzip2(in.get());
  archive_read_support_format_tar(in.get());
  if (archive_read_open_filename(in.get(), file.c_str(), kHashChunkBytes) != ARCHIVE_OK)
    return std::unexpected(ModelError::unpack(archive_text(in.get(), "the archive could not be opened")));
  std::unique_ptr<archive, DiskCloser> out(archive_write_disk_new());
  // Entry names are checked above and then placed under `dest` (an absolute path); the writer
  // still refuses ".." and writing through a symbolic link.
  archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM |
                                                ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_SECURE_NODOTDOT);
  archive_write_disk_set_standard_lookup(out.get());
  for (;;) {
    archive_entry* entry = nullptr;
    const int r = archive_read_next_header(in.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    if (r < ARCHIVE_WARN) return std::unexpected(ModelError::unpack(archive_text(in.get(), "the archive is damaged")));
    const char* raw = archive_entry_pathname(entry);
    const fs::path name = raw ? fs::path(raw) : fs::path();
    if (!stays_inside(name))
      return std::unexpected(ModelError::unpack(
          fmt::format("the archive entry \"{}\" would be written outside the staging folder", name.string())));
    if (const char* link = archive_entry_symlink(entry)) {
      const fs::path target = (name.parent_path() / link).lexically_normal();
      if (fs::path(link).is_absolute() || !stays_inside(target))
        return std::unexpected(ModelError::unpack(
            fmt::format("the archive entry \"{}\" links outside the staging folder", name.string())));
    }
    if (const char* hard = archive_entry_hardlink(entry)) {
      if (!stays_inside(fs::path(hard)))
        return std::unexpected(ModelError::unpack(
            fmt::format("the archive entry \"{}\" links outside the staging folder", name.string())));
      archive_entry_copy_hardlink(entry, (dest / hard).c_str());
    }
    archive_entry_copy_pathname(entry, (dest / name).c_str());
    if (archive_write_header(out.get(), entry) < ARCHIVE_WARN)
      return std::unexpected(ModelError::unpack(archive_text(out.get(), "an archive entry could not be written")));
    if (archive_entry_size(entry) > 0) {
      const void* buf;
      size_t size;
      la_int64_t offset;
      for (;;) {
        const int d = archive_read_data_block(in.get(), &buf, &size, &offset);
        if (d == ARCHIVE_EOF) break;
        if (d < ARCHIVE_WARN)
          return std::unexpected(ModelError::unpack(archive_text(in.get(), "the archive is damaged")));
        if (archive_write_data_block(out.get(), buf, size, offset) < ARCHIVE_WARN)
          return std::unexpected(ModelError::unpack(archive_text(out.get(), "an archive entry could not be written")));
      }
    }
    if (archive_write_finish_entry(out.get()) < ARCHIVE_WARN)
      return std::unexpected(ModelError::unpack(archive_text(out.get(), "an archive entry could not be written")));
  }
  if (archive_write_close(out.get()) < ARCHIVE_WARN)
    return std::unexpected(ModelError::unpack(archive_text(out.get(), "the unpacked files could not be finished")));
  return {};
}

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
  if (auto pinned = require_pinned_sha256(dl); !pinned) {
    send(InstallPhase::failed(pinned.error().message()));
    return std::unexpected(pinned.error());
  }
  const fs::path part = partial_download_path(models, id);
  auto steps = [&]() -> ModelResult<void> {
    KIVO_TRY(download_model_archive(models, dl, part, cancel, progress, options));
    send(InstallPhase::unpacking());
    const fs::path staging = models / (".staging-" + id);
    KIVO_TRY(remove_dir_if_present(staging));
    std::error_code ec;
    fs::create_directories(staging, ec);
    if (ec) return std::unexpected(ModelError::storage(ec.message()));
    KIVO_TRY(unpack_tar_bz2(part, staging));
    // The model's top folder inside what was unpacked.
    fs::path source;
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
    KIVO_TRY(write_marker(source / ".ready", spec.sha256));
    KIVO_TRY(remove_dir_if_present(model_dir));
    fs::rename(source, model_dir, ec);
    if (ec) return std::unexpected(ModelError::storage(ec.message()));
    fs::remove_all(staging, ec);
    fs::remove(part, ec);
    return {};
  };
  auto r = steps();
  if (!r) {
    if (r.error().kind() == ModelErrorKind::Cancelled) {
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

ModelResult<fs::path> install_model_file(const fs::path& models, const ModelFileSpec& spec, const CancelFlag& cancel,
                                         const InstallProgress& progress, const DownloadOptions& options) {
  auto send = [&](const InstallPhase& p) {
    if (progress) progress(p);
  };
  send(InstallPhase::checking());
  const fs::path model_dir = models / spec.id;
  const fs::path installed = model_dir / spec.file;
  if (model_file_marker_valid(models, spec)) {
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
  auto steps = [&]() -> ModelResult<void> {
    KIVO_TRY(download_model_archive(models, dl, part, cancel, progress, options));
    const fs::path staging = models / (".staging-" + spec.id);
    KIVO_TRY(remove_dir_if_present(staging));
    std::error_code ec;
    fs::create_directories(staging, ec);
    if (ec) return std::unexpected(ModelError::storage(ec.message()));
    fs::rename(part, staging / spec.file, ec);
    if (ec) return std::unexpected(ModelError::storage(ec.message()));
    KIVO_TRY(write_marker(staging / ".ready", spec.sha256));
    KIVO_TRY(remove_dir_if_present(model_dir));
    fs::rename(staging, model_dir, ec);
    if (ec) return std::unexpected(ModelError::storage(ec.message()));
    return {};
  };
  auto r = steps();
  if (!r) {
    if (r.error().kind() != ModelErrorKind::Cancelled) {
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
