#pragma once
// Where the radio server is and how to reach it. The caller fills this record and
// passes it down; the network code reads no environment variable or file itself.

#include <optional>
#include <string>

namespace lumirel {

struct RadioSettings {
  // Host name, or host:port, of the one origin that serves the catalogue, the track
  // downloads, the live stream and the now-playing feed. Requests are made to
  // "https://" + address + path (the feed: "wss://" + address + path).
  std::string address;
  // Password of the live stream's Basic authentication. Never put it in a URL, a
  // failure text or a log line.
  std::string stream_password;
  // A CA certificate file (PEM) to trust instead of the system's store; tests point it
  // at their throw-away authority. Absent: the system trust store.
  std::optional<std::string> ca_file;
};

}  // namespace lumirel
