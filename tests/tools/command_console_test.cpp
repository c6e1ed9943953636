// test-labels: network
// Runs the command console against the stand-in server, as a developer would: lines in,
// one JSON line per answer and per event out.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "ondemand/catalogue.h"
#include "support/audio_fixtures.h"
#include "support/held_files_mount.h"
#include "support/radio_server.h"
#include "support/temp_dir.h"

namespace lumirel {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing_support::RadioServer;
using testing_support::song_frame;
using testing_support::TempDir;

constexpr const char* kPassword = "wolke7sieben";

// The console as a child process with its standard input and output on pipes and its
// standard error in a file.
class Console {
 public:
  // `asan_options` is added to ASAN_OPTIONS for the child (later flags win there).
  Console(const std::vector<std::string>& args, const std::filesystem::path& err_file,
          const std::string& asan_options = "") {
    int in[2], out[2];
    // Close-on-exec: the child keeps only the ends it dup2s onto 0 and 1, so closing our
    // end of its input is an end of input it sees.
    EXPECT_EQ(pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
    std::vector<std::string> argv_text{std::string(LUMIREL_BINARY_DIR) + "/command_console"};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    // Everything the child needs is made before the fork: it only calls what is safe
    // in a child of a threaded process.
    std::vector<char*> argv;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_text;
    const char* asan = std::getenv("ASAN_OPTIONS");
    for (char** e = environ; *e; ++e) {
      if (std::string_view(*e).starts_with("ASAN_OPTIONS=")) continue;
      env_text.emplace_back(*e);
    }
    if (asan || !asan_options.empty()) {
      env_text.push_back("ASAN_OPTIONS=" + std::string(asan ? asan : "") + (asan && !asan_options.empty() ? ":" : "") +
                         asan_options);
    }
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    int err = open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      dup2(err, 2);
      execve(argv[0], argv.data(), envp.data());
      _exit(127);
    }
    close(err);
    close(in[0]);
    close(out[1]);
    to_ = in[1];
    from_ = out[0];
  }
  ~Console() {
    close_input();
    if (pid_ > 0 && !waited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (from_ >= 0) close(from_);
  }

  void send(const std::string& line) {
    std::string text = line + "\n";
    ASSERT_EQ(write(to_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  void close_input() {
    if (to_ >= 0) close(to_);
    to_ = -1;
  }
  // The next output line as JSON; null when none came within `timeout`.
  json next(std::chrono::milliseconds timeout = 60s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
      if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
        std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        json parsed = json::parse(line, nullptr, false);
        EXPECT_FALSE(parsed.is_discarded()) << "not a JSON line: " << line;
        return parsed;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return nullptr;
      pollfd p{from_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char chunk[4096];
      ssize_t n = read(from_, chunk, sizeof chunk);
      if (n <= 0) return nullptr;
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }
  // The next answer line, keeping the event lines met on the way.
  json answer(std::vector<json>& events) {
    while (true) {
      json line = next();
      if (line.is_null() || !line.contains("event")) return line;
      events.push_back(line);
    }
  }
  int wait_exit() {
    int status = 0;
    waitpid(pid_, &status, 0);
    waited_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // Whether the console has ended within `timeout`: exited, or its main thread gone
  // while a thread of it still sits in a read the kernel cannot break off (a FUSE read
  // the file system has taken), which keeps the process from being reaped until then.
  bool ended_within(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    const std::string stat = "/proc/" + std::to_string(pid_) + "/stat";
    while (std::chrono::steady_clock::now() < deadline) {
      std::ifstream in(stat);
      std::string pid, name, state;
      if (!(in >> pid >> name >> state) || state == "Z" || state == "X") return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

 private:
  pid_t pid_ = -1;
  bool waited_ = false;
  int to_ = -1, from_ = -1;
  std::string buffer_;
};

std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class CommandConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server.start());
    server.command({{"cmd", "live_config"}, {"password", kPassword}});
    server.command({{"cmd", "nowplaying_scripts"},
                    {"scripts", json::array({{{"steps", json::array({song_frame("Aurora", "Lichtung")})}}})}});
    json row = {{"track_id", "t1"}, {"download_url", "/media/t1.flac"}, {"media", {{"art", ""}, {"artist", "A"}, {"title", "T"}}}};
    server.command({{"cmd", "catalogue"}, {"rows", {row}}, {"per_page", 1}});
    ASSERT_TRUE(server.command({{"cmd", "track"}, {"path", "/media/t1.flac"}, {"hz", 428.7}, {"seconds", 10.0}})
                    .value("ok", false));
    std::ofstream(dir.file("password")) << kPassword << "\n";
  }

  RadioServer server;
  TempDir dir;
};

TEST_F(CommandConsoleTest, EveryKindOfAnswerAndTheFeedsEventsAsJsonLines) {
  Console console({"--address", server.address(), "--ca-file", server.ca_file(), "--password-file",
                   dir.file("password").string(), "--virtual-device", "--sequential"},
                  dir.file("err"));
  std::vector<json> events;
  auto ask = [&](const std::string& line) {
    console.send(line);
    return console.answer(events);
  };

  EXPECT_TRUE(ask("get_tageston")["ok"].contains("date"));
  auto catalogue = fetch_ondemand_library(server.settings());
  ASSERT_TRUE(catalogue.ok()) << catalogue.error();
  EXPECT_EQ(ask("fetch_ondemand_library"), json({{"ok", json::parse(*catalogue)}}));

  EXPECT_EQ(ask("play_stream"), json({{"ok", nullptr}}));
  while (events.empty()) {
    json line = console.next();
    ASSERT_FALSE(line.is_null()) << "no now-playing event";
    events.push_back(line);
  }
  EXPECT_EQ(events.front(), json({{"event", "now-playing"}, {"payload", {{"artist", "Aurora"}, {"title", "Lichtung"}}}}));
  EXPECT_EQ(ask("get_now_playing"), json({{"ok", {{"artist", "Aurora"}, {"title", "Lichtung"}}}}));

  EXPECT_EQ(ask(R"(play_ondemand_track {"url":"https://)" + server.address() + R"(/media/t1.flac","targetHz":432})"),
            json({{"ok", nullptr}}));
  // The decode thread states the duration once it has opened the track.
  json position;
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  do {
    position = ask("get_ondemand_position");
  } while (position["ok"]["duration_ms"] != 10000 && std::chrono::steady_clock::now() < deadline);
  EXPECT_EQ(position["ok"]["duration_ms"], 10000) << position;
  EXPECT_EQ(position["ok"]["playing"], true) << position;
  EXPECT_EQ(ask("stop_ondemand"), json({{"ok", nullptr}}));
  EXPECT_EQ(ask("get_ondemand_position"), json({{"ok", nullptr}}));

  EXPECT_EQ(ask(R"(seek_local   {"positionMs":1.5})"),
            json({{"error", "Command seek_local: invalid argument positionMs: expected a whole number from 0 to "
                            "18446744073709551615 without fraction or exponent, found the number 1.5"}}));
  // The window's answer to such a name, word for word.
  EXPECT_EQ(ask("Play_Stream"), json({{"error", "Command Play_Stream not found"}}));
  console.send("# a comment, then a blank line");
  console.send("");
  EXPECT_EQ(ask("toggle_schumann"), json({{"ok", true}}));

  console.close_input();
  EXPECT_EQ(console.wait_exit(), 0);
  std::string err = slurp(dir.file("err"));
  EXPECT_NE(err.find("[Schumann] ON — 7.83 Hz"), std::string::npos) << "the system's lines go to standard error";
  EXPECT_EQ(err.find(kPassword), std::string::npos);
}

TEST_F(CommandConsoleTest, SettingsFromRadioConfAndOnlyTheNetworkCommandsFailWithoutThem) {
  {
    // Private, as a file holding the stream password must be.
    std::ofstream(dir.file("radio.conf")) << "# the station\n[radio]\naddress = " << server.address()
                                          << "\npassword=" << kPassword << "\nca-file=" << server.ca_file() << "\n";
    std::filesystem::permissions(dir.file("radio.conf"), std::filesystem::perms(0600));
  }
  {
    Console console({"--radio-conf", dir.file("radio.conf").string(), "--virtual-device"}, dir.file("err"));
    std::vector<json> events;
    console.send("fetch_ondemand_library");
    json answer = console.answer(events);
    EXPECT_TRUE(answer["ok"].is_array()) << answer;
    console.send("play_stream");
    EXPECT_EQ(console.answer(events), json({{"ok", nullptr}}));
    console.send("stop_stream");
    EXPECT_EQ(console.answer(events), json({{"ok", nullptr}}));
    console.close_input();
    EXPECT_EQ(console.wait_exit(), 0);
  }
  {
    const std::string missing = dir.file("nowhere.conf").string();
    Console console({"--radio-conf", missing, "--virtual-device"}, dir.file("err"));
    std::vector<json> events;
    for (const char* network : {"fetch_ondemand_library", "play_stream"}) {
      console.send(network);
      EXPECT_EQ(console.answer(events),
                json({{"error", "Radio settings: cannot read " + missing + ": No such file or directory"}}));
    }
    console.send("get_tageston");
    EXPECT_TRUE(console.answer(events).contains("ok"));
    console.close_input();
    EXPECT_EQ(console.wait_exit(), 0);
  }
}

// A play of a file whose reads never return (a share whose server is gone): a stop and
// a play of a good file after it answer, the held play gives way, and at the end of the
// input the console ends without waiting for the read, which the kernel lets go only
// once the file system answers. Left alone, the held play answers its failure within
// its bound, and the console ends after it.
TEST_F(CommandConsoleTest, EndsAtTheEndOfItsInputWithAPlayOfAFileThatDoesNotAnswer) {
  const auto music = dir.file("music");
  std::filesystem::create_directory(music);
  testing_support::write_wav(music / "held.wav", testing_support::make_sine(440.0, 5.0));
  testing_support::write_wav(dir.file("good.wav"), testing_support::make_sine(440.0, 5.0));
  auto play = [](const std::filesystem::path& path) {
    return R"(play_local_track {"path":")" + path.string() + R"("})";
  };
  for (bool stopped : {true, false}) {
    SCOPED_TRACE(stopped ? "stopped, then a good file played" : "left to its bound");
    // LeakSanitizer's check at the console's end stops every thread first, and a thread
    // in a read the file system has taken cannot be stopped: the sanitizer build's
    // console would wait there for the read. No check here, then; the other tests of
    // the console make it.
    Console console({"--virtual-device"}, dir.file("err"), "detect_leaks=0");
    // Made after the console, so dropped before it: a console still in the read is let
    // go before its destructor waits for it.
    auto mount = testing_support::HeldFilesMount::start(music, {.hold = {"held.wav"}, .hold_after = {}, .slow_seconds = {}});
    ASSERT_TRUE(mount);

    console.send(play(mount->mountpoint() / "held.wav"));
    ASSERT_TRUE(mount->wait_held_reads(1));
    if (stopped) {
      console.send("stop_local");
      console.send(play(dir.file("good.wav")));
      for (int i = 0; i < 3; ++i) {
        // The held play, the stop and the good play, in the order they finish: long
        // before the held play's own 5-s bound.
        EXPECT_EQ(console.next(4s), json({{"ok", nullptr}})) << "answer " << i;
      }
    }
    console.close_input();
    if (!stopped) {
      EXPECT_EQ(console.next(20s), json({{"error", "Die Datei antwortet nicht: nach 5 s noch kein Ton"}}));
    }
    EXPECT_TRUE(console.ended_within(10s)) << "the console waited for the held read";
    mount.reset();
    EXPECT_EQ(console.wait_exit(), 0);
  }
}

}  // namespace
}  // namespace lumirel
