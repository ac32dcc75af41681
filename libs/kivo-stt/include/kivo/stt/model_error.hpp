#pragma once
// The error of every model download and install, and the progress events an install reports.
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <utility>

#include "kivo/core/result.hpp"

namespace kivo::stt {

enum class ModelErrorKind : std::uint8_t {
  download = 0,
  storage = 1,
  checksum = 2,
  unpack = 3,
  cancelled = 4,
  rejected = 5,  // a verified download that is not a usable model
};

class ModelError {
 public:
  static ModelError download(std::string t) { return {ModelErrorKind::download, std::move(t), {}}; }
  static ModelError storage(std::string t) { return {ModelErrorKind::storage, std::move(t), {}}; }
  static ModelError checksum(std::string expected, std::string computed) {
    return {ModelErrorKind::checksum, std::move(expected), std::move(computed)};
  }
  static ModelError unpack(std::string t) { return {ModelErrorKind::unpack, std::move(t), {}}; }
  static ModelError cancelled() { return {ModelErrorKind::cancelled, {}, {}}; }
  static ModelError rejected(std::string t) { return {ModelErrorKind::rejected, std::move(t), {}}; }

  ModelErrorKind kind() const { return kind_; }
  // The text (Download, Storage, Unpack, Rejected) or the expected digest (Checksum).
  const std::string& text() const { return text_; }
  const std::string& expected() const { return text_; }
  const std::string& computed() const { return computed_; }
  // The display text shown to the user.
  std::string message() const;

  friend bool operator==(const ModelError&, const ModelError&) = default;

 private:
  ModelError(ModelErrorKind k, std::string t, std::string c) : kind_(k), text_(std::move(t)), computed_(std::move(c)) {}
  ModelErrorKind kind_;
  std::string text_;
  std::string computed_;
};

template <class T>
using ModelResult = kivo::Result<T, ModelError>;

enum class InstallPhaseKind : std::uint8_t { checking = 0, downloading, verifying, unpacking, installed, failed };

struct InstallPhase {
  InstallPhaseKind kind = InstallPhaseKind::checking;
  std::uint64_t received = 0;  // Downloading
  std::uint64_t total = 0;     // Downloading
  std::string message;         // Failed: the ModelError display text

  static InstallPhase checking() { return {InstallPhaseKind::checking, 0, 0, {}}; }
  static InstallPhase downloading(std::uint64_t r, std::uint64_t t) {
    return {InstallPhaseKind::downloading, r, t, {}};
  }
  static InstallPhase verifying() { return {InstallPhaseKind::verifying, 0, 0, {}}; }
  static InstallPhase unpacking() { return {InstallPhaseKind::unpacking, 0, 0, {}}; }
  static InstallPhase installed() { return {InstallPhaseKind::installed, 0, 0, {}}; }
  static InstallPhase failed(std::string m) { return {InstallPhaseKind::failed, 0, 0, std::move(m)}; }
  friend bool operator==(const InstallPhase&, const InstallPhase&) = default;
};

// Called on the download thread between chunks; must not block for long.
using InstallProgress = std::function<void(const InstallPhase&)>;

}  // namespace kivo::stt
