/*
 * Runs the radio server script under python3 as a child process, its standard input and output on
 * close-on-exec pipes, and drives it one JSON line at a time. start spawns it, reads the ready
 * line and keeps the port and CA file it names. command writes a line and reads exactly one reply
 * line under the mutex; records, requests and the wait helpers are built on it. read_line keeps
 * bytes past a newline in pending_ across calls, so no reply is lost between reads. stop closes
 * the server's input, drains its output until end of file, then reaps it, killing it once the 10 s
 * deadline has passed.
 */
#include "support/radio_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <gtest/gtest.h>

// Passed to posix_spawnp, so the server inherits the test's environment.
extern char** environ;

namespace lumirel::testing_support {
namespace {

constexpr const char* kServerScript = LUMIREL_SOURCE_DIR "/tools/radio_server/server.py";

// Writes can be partial, so this loops until the whole text is out; EINTR is retried, and an error
// or a zero-byte write returns false.
bool write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

RadioServer::~RadioServer() { stop(); }

bool RadioServer::start(const RadioServerOptions& options) {
  // A write to a server that has died must fail, not end the test program.
  ::signal(SIGPIPE, SIG_IGN);
  int in_pipe[2], out_pipe[2];
  // Close-on-exec keeps the pipe ends out of the child, apart from the copies dup2'd onto 0 and 1,
  // so closing to_server_ later is an end of input the server sees.
  if (::pipe2(in_pipe, O_CLOEXEC) != 0 || ::pipe2(out_pipe, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // A dup2 done as a file action leaves the new descriptors 0 and 1 without close-on-exec, so
  // these two survive the exec.
  posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);

  // python3 -u leaves standard output unbuffered, so each reply line arrives as soon as it is
  // printed.
  std::vector<std::string> args = {"python3", "-u", kServerScript};
  if (!options.cert_names.empty()) {
    std::string names;
    // Joins with commas: {"a", "b"} gives "a,b".
    for (const auto& n : options.cert_names) names += (names.empty() ? "" : ",") + n;
    args.push_back("--cert-names");
    args.push_back(names);
  }
  if (!options.port_file.empty()) {
    args.push_back("--port-file");
    args.push_back(options.port_file);
  }
  std::vector<char*> argv;
  // argv points into the strings of args, which must stay alive until the spawn call returns.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // posix_spawnp returns its error number instead of setting errno, hence strerror(rc) below.
  int rc = posix_spawnp(&pid_, "python3", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  // Stored before the rc check, so stop() closes both ends on the failure path too.
  to_server_ = in_pipe[1];
  from_server_ = out_pipe[0];
  if (rc != 0) {
    // Cleared so stop() neither waits for nor kills a child that was never started.
    pid_ = -1;
    ADD_FAILURE() << "cannot start python3: " << std::strerror(rc);
    stop();
    return false;
  }
  std::string line;
  if (!read_line(line, std::chrono::seconds(20))) {
    ADD_FAILURE() << "the radio server sent no ready line";
    stop();
    return false;
  }
  // Parsing without exceptions gives a discarded value for bad text, which is_object() rejects.
  auto ready = nlohmann::json::parse(line, nullptr, false);
  if (!ready.is_object() || !ready.value("ready", false)) {
    ADD_FAILURE() << "unexpected first line from the radio server: " << line;
    stop();
    return false;
  }
  port_ = ready["port"].get<std::uint16_t>();
  ca_file_ = ready["ca_file"].get<std::string>();
  return true;
}

void RadioServer::stop() {
  if (to_server_ >= 0) {
    ::close(to_server_);
    to_server_ = -1;
  }
  if (pid_ > 0) {
    // The server closes its standard output as it exits: wait for that, then reap it.
    std::string ignored;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Lines read here are thrown away; read_line returns false at end of file, on error or at
    // timeout, which ends the drain. All reads share one 10 s deadline.
    while (std::chrono::steady_clock::now() < deadline && read_line(ignored, std::chrono::seconds(10))) {
    }
    // WNOHANG returns 0 while the child still runs; it is killed only once the deadline has
    // passed, otherwise the blocking waitpid waits for it to exit.
    if (::waitpid(pid_, nullptr, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() >= deadline) ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
  }
  // Closed last, because the drain above still reads from it.
  if (from_server_ >= 0) {
    ::close(from_server_);
    from_server_ = -1;
  }
}

// `deadline` is relative; whatever remains of it is worked out again on each pass, so an EINTR
// restart does not extend it.
bool RadioServer::read_line(std::string& line, std::chrono::milliseconds deadline) {
  auto until = std::chrono::steady_clock::now() + deadline;
  for (;;) {
    // Lines already buffered are returned without polling; one 64 KiB read can hold several
    // replies.
    if (auto nl = pending_.find('\n'); nl != std::string::npos) {
      line = pending_.substr(0, nl);
      pending_.erase(0, nl + 1);
      return true;
    }
    if (from_server_ < 0) return false;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{from_server_, POLLIN, 0};
    int r = ::poll(&p, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    char buf[65536];
    ssize_t n = ::read(from_server_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    pending_.append(buf, static_cast<std::size_t>(n));
  }
}

// The frame's JSON is carried as a string under "text"; song_frame("A", "T") gives text ending
// {"artist":"A","title":"T"}}}}}}.
nlohmann::json song_frame(const std::string& artist, const std::string& title) {
  return {{"text", R"({"pub":{"channel":"station:orvanta_lumirel","data":{"np":{"now_playing":{"song":{"artist":")" +
                       artist + R"(","title":")" + title + R"("}}}}}})"}};
}

std::string RadioServer::address() const { return "127.0.0.1:" + std::to_string(port_); }

RadioSettings RadioServer::settings(std::string stream_password) const {
  return RadioSettings{address(), std::move(stream_password), ca_file_};
}

void RadioServer::nowplaying_scripts(nlohmann::json scripts) {
  command({{"cmd", "nowplaying_scripts"}, {"scripts", std::move(scripts)}});
}

nlohmann::json RadioServer::nowplaying_wait(const std::string& field, int at_least, int at_most) {
  // The server's own wait lasts 20000 ms, inside command's default 30 s deadline, so its reply
  // still arrives when the target is missed.
  nlohmann::json cmd = {{"cmd", "nowplaying_wait"}, {"field", field}, {"at_least", at_least}, {"timeout_ms", 20000}};
  if (at_most >= 0) cmd["at_most"] = at_most;
  nlohmann::json r = command(cmd);
  EXPECT_TRUE(r.value("reached", false)) << field << ": " << r.dump();
  return r;
}

nlohmann::json RadioServer::command(nlohmann::json command, std::chrono::milliseconds deadline) {
  // Keeps each command paired with its reply; two threads writing at once could each read the
  // other's reply line.
  std::lock_guard lock(mutex_);
  if (to_server_ < 0 || !write_all(to_server_, command.dump() + "\n")) {
    ADD_FAILURE() << "the radio server is not running; command " << command.dump();
    return nullptr;
  }
  std::string line;
  if (!read_line(line, deadline)) {
    ADD_FAILURE() << "no reply from the radio server to " << command.dump();
    return nullptr;
  }
  auto reply = nlohmann::json::parse(line, nullptr, false);
  // A refused reply is still returned, so callers can inspect it.
  if (!reply.is_object() || !reply.value("ok", false)) {
    ADD_FAILURE() << "the radio server refused " << command.dump() << ": " << line;
  }
  return reply;
}

void RadioServer::script(nlohmann::json answer) {
  // Sets "cmd", replacing any "cmd" already in `answer`.
  answer["cmd"] = "script";
  command(std::move(answer));
}

nlohmann::json RadioServer::records() { return command({{"cmd", "records"}}); }

std::vector<nlohmann::json> RadioServer::requests(std::string_view match) {
  std::vector<nlohmann::json> found;
  auto all = records();
  if (!all.is_object() || !all.contains("requests")) return found;
  // "/a?x=1" is compared with each request's "target", "/a" with its "path".
  bool whole_target = match.find('?') != std::string_view::npos;
  for (auto& r : all["requests"]) {
    const std::string& key = r[whole_target ? "target" : "path"].get_ref<const std::string&>();
    if (match.empty() || key == match) found.push_back(r);
  }
  return found;
}

bool RadioServer::wait_closed(std::string_view match, std::chrono::milliseconds timeout) {
  // The client waits 10 s longer than the server's own timeout, so the server's timed-out reply
  // arrives before the client gives up.
  auto reply = command({{"cmd", "wait_closed"}, {"match", match}, {"timeout_ms", timeout.count()}},
                       timeout + std::chrono::seconds(10));
  return reply.is_object() && reply.value("closed", false);
}

bool RadioServer::wait_requests(std::string_view match, int count, std::chrono::milliseconds timeout) {
  auto reply = command({{"cmd", "wait_requests"}, {"match", match}, {"count", count}, {"timeout_ms", timeout.count()}},
                       timeout + std::chrono::seconds(10));
  return reply.is_object() && reply.value("reached", false);
}

std::string RadioServer::header(const nlohmann::json& request, std::string_view name) {
  // Headers are [name, value] pairs; the first pair whose name matches exactly, case included, is
  // returned.
  for (const auto& h : request["headers"]) {
    if (h[0].get_ref<const std::string&>() == name) return h[1].get<std::string>();
  }
  return {};
}

}  // namespace lumirel::testing_support
