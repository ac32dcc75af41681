#pragma once
// The test transport for browser tests: an HTTP and WebSocket server on 127.0.0.1 that serves the
// packaged assets under the same policy and carries the same envelope as the windows' pages.
// Started only on request (a command-line flag). Each window gets a fresh random token per launch,
// written with the port to a file that only the user can read; a socket is accepted only with the
// token of the window it names, from the server's own Origin and Host.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "kivo/shell/shell.hpp"

namespace kivo::shell {

struct TestTransportOptions {
  std::filesystem::path token_file;  // written once listening: {"port", "origin", "windows": {label: token}}
  std::uint16_t port = 0;            // 0: any free port
  std::vector<std::string> windows = {"main", "hud", "recorder"};
};

class TestTransport {
 public:
  virtual ~TestTransport() = default;
  virtual std::uint16_t port() const = 0;
  virtual std::string origin() const = 0;  // "http://127.0.0.1:<port>"
  virtual const std::map<std::string, std::string>& tokens() const = 0;
  virtual void stop() = 0;
};

// Starts the server on its own thread `kivo-test-transport`.
Result<std::shared_ptr<TestTransport>> start_test_transport(const AppHandle& app, TestTransportOptions options);

}  // namespace kivo::shell
