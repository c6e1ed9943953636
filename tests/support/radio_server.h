#pragma once
// Starts the stand-in radio server (tools/radio_server/server.py) on 127.0.0.1, port 0,
// with its own throw-away certificate authority, and talks to it over its control
// protocol: one JSON command per line on its standard input, one JSON reply per line on
// its standard output. The server ends when this object closes its standard input.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/net/radio_settings.h"

namespace lumirel::testing_support {

struct RadioServerOptions {
  // subjectAltName entries of the server certificate; empty: IP:127.0.0.1 and DNS:localhost.
  std::vector<std::string> cert_names;
  // The server's --port-file: the port kept between starts. Empty: none, any free port.
  std::string port_file = {};
};

// A "nowplaying_scripts" step: the feed's text frame announcing `artist` – `title` on the
// station's channel.
nlohmann::json song_frame(const std::string& artist, const std::string& title);

class RadioServer {
 public:
  RadioServer() = default;
  ~RadioServer();
  RadioServer(const RadioServer&) = delete;
  RadioServer& operator=(const RadioServer&) = delete;

  // Starts the server and waits (up to 20 s) for its ready line. On failure records a
  // test failure and returns false.
  bool start(const RadioServerOptions& options = {});
  // Closes the control channel and waits for the server to end (killing it after 10 s).
  void stop();

  std::uint16_t port() const { return port_; }
  const std::string& ca_file() const { return ca_file_; }
  // "127.0.0.1:<port>", the radio server address setting.
  std::string address() const;
  // Settings that reach this server and trust its authority.
  RadioSettings settings(std::string stream_password = "") const;

  // Sends one command ({"cmd": name, ...}) and returns the reply. A reply with ok false,
  // or none within `deadline`, records a test failure; the reply (or null) is returned.
  nlohmann::json command(nlohmann::json command,
                         std::chrono::milliseconds deadline = std::chrono::seconds(30));

  // The now-playing socket's scripts, one per connection in order ({"steps": [...]}).
  void nowplaying_scripts(nlohmann::json scripts);
  // Waits (up to 20 s) until the now-playing counter `field` is at least `at_least`, and
  // at most `at_most` where that is not negative; one not reached is a test failure.
  nlohmann::json nowplaying_wait(const std::string& field, int at_least, int at_most = -1);

  // A scripted answer, see tools/radio_server/core.py (Script): {"match": target, ...}.
  void script(nlohmann::json answer);
  // Everything the server saw: {"requests": [...], "connections": [...]}.
  nlohmann::json records();
  // The recorded requests whose path (or, with a '?', whole target) equals `match`;
  // all requests when `match` is empty.
  std::vector<nlohmann::json> requests(std::string_view match = {});
  // Waits on the server's side until every connection that carried a request matching
  // `match` has closed; false when that did not happen within `timeout`.
  bool wait_closed(std::string_view match, std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // Waits until `count` requests matching `match` arrived.
  bool wait_requests(std::string_view match, int count,
                     std::chrono::milliseconds timeout = std::chrono::seconds(20));

  // The value of header `name` (lower case) in a recorded request, or empty.
  static std::string header(const nlohmann::json& request, std::string_view name);

 private:
  bool read_line(std::string& line, std::chrono::milliseconds deadline);

  std::mutex mutex_;  // one command at a time
  pid_t pid_ = -1;
  int to_server_ = -1;
  int from_server_ = -1;
  std::string pending_;  // bytes read past the last line
  std::uint16_t port_ = 0;
  std::string ca_file_;
};

}  // namespace lumirel::testing_support
