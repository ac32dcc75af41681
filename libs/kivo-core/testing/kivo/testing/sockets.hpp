#pragma once
// What the kernel shows of a machine's TCP sockets.
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

namespace kivo::testing {

// The sockets on local `port` whose peer has closed them and that this side never closed
// (CLOSE_WAIT).
inline int close_wait_sockets(std::uint16_t port) {
  int n = 0;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // the heading
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state;
      fields >> slot >> local >> remote >> state;
      const auto colon = local.rfind(':');
      if (colon == std::string::npos) continue;
      if (std::stoul(local.substr(colon + 1), nullptr, 16) == port && state == "08") ++n;
    }
  }
  return n;
}

}  // namespace kivo::testing
