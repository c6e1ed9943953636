// The trial start on real programs: a small one that prints its version, and copies of it
// that pass every check of their bytes but cannot load on this computer, because a
// library, a version of one or a symbol they need is not there.
#include "platform/updater/trial_start.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "platform/files/regular_file.h"
#include "support/eventually.h"
#include "support/minisign_cli.h"
#include "support/temp_dir.h"

namespace lumirel {
namespace {

using namespace std::chrono_literals;

// For a program that ends: far beyond what it needs on a busy machine.
constexpr auto kGenerous = 60s;

const std::string& fixture_program() {
  static const std::string bytes = testing_support::read_file(LUMIREL_PRINT_VERSION_PROGRAM);
  return bytes;
}

// `bytes` with the dynamic string `name` renamed to `replacement` (as long). Each needed
// library, symbol and version is named there once, and every reference points to it.
std::string renamed(std::string bytes, const std::string& name, const std::string& replacement) {
  EXPECT_EQ(name.size(), replacement.size());
  const std::string from = std::string(1, '\0') + name + '\0';
  const std::string to = std::string(1, '\0') + replacement + '\0';
  std::size_t count = 0;
  for (auto at = bytes.find(from); at != std::string::npos; at = bytes.find(from, at + 1), ++count)
    bytes.replace(at, from.size(), to);
  EXPECT_GT(count, 0u) << name << " is not in the program";
  return bytes;
}

// The first version of the C library the program asks for, "GLIBC_2.2.5" say.
std::string first_glibc_version(const std::string& bytes) {
  const auto at = bytes.find(std::string(1, '\0') + "GLIBC_2.");
  if (at == std::string::npos) return "";
  return bytes.substr(at + 1, bytes.find('\0', at + 1) - at - 1);
}

SemanticVersion version(const char* text) { return parse_semantic_version(text).value(); }

TEST(TrialStartTest, AcceptsOnlyAProgramThatLoadsHereAndPrintsTheOfferedVersion) {
  const std::string& program = fixture_program();
  const std::string glibc = first_glibc_version(program);
  ASSERT_FALSE(glibc.empty());
  std::string future_glibc = glibc;
  future_glibc[6] = '9';  // GLIBC_9.…: a version no system has yet
  struct Case {
    const char* name;
    std::string bytes;
    const char* offered;
    std::vector<std::string> error;  // the failure starts with the first part and holds the rest; none: ok
    unsigned mode = 0700;
  };
  const Case cases[] = {
      {"the program as built", program, "1.0.1", {}},
      {"offered as another version", program, "1.0.2", {"it printed \"1.0.1\\n\" instead of its version 1.0.2"}},
      {"a needed library this system lacks", renamed(program, "libc.so.6", "libc.so.0"), "1.0.1",
       {"it ended with status 127: orvanta-lumirel: error while loading shared libraries: libc.so.0: "}},
      // The loader ends with status 1 here, not 127.
      {"a newer version of the C library", renamed(program, glibc, future_glibc), "1.0.1",
       {"it ended with status 1: orvanta-lumirel: ", "version `" + future_glibc + "' not found"}},
      // Reached only on the other branch: lazily bound, it would never be looked up.
      {"a symbol this system lacks", renamed(program, "strverscmp", "strverscmq"), "1.0.1",
       {"it ended with status 127: ", "undefined symbol: strverscmq"}},
      {"a file that may not be run", program, "1.0.1", {"it cannot be started: Permission denied"}, 0600},
  };
  testing_support::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = dir.file("release");
    testing_support::write_file(path, c.bytes);
    ::chmod(path.c_str(), c.mode);
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_GE(fd.get(), 0);
    auto tried = try_start_release(fd.get(), "orvanta-lumirel", version(c.offered), kGenerous);
    if (c.error.empty()) {
      EXPECT_TRUE(tried.ok()) << tried.error();
      continue;
    }
    ASSERT_FALSE(tried.ok());
    EXPECT_TRUE(tried.error().starts_with(c.error[0])) << tried.error();
    for (std::size_t i = 1; i < c.error.size(); ++i)
      EXPECT_NE(tried.error().find(c.error[i]), std::string::npos) << tried.error();
  }
}

// A program that prints without end is killed once the limit has passed; what it printed
// is not kept beyond a bound meanwhile.
TEST(TrialStartTest, AProgramThatDoesNotEndIsKilledAfterTheLimit) {
  testing_support::TempDir dir;
  const auto path = dir.file("release");
  testing_support::write_file(path, fixture_program());
  ::chmod(path.c_str(), 0700);
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_GE(fd.get(), 0);
  ASSERT_EQ(::setenv("PRINT_VERSION_PROGRAM_STALLS", "1", 1), 0);
  auto tried = try_start_release(fd.get(), "orvanta-lumirel", version("1.0.1"), 300ms);
  ::unsetenv("PRINT_VERSION_PROGRAM_STALLS");
  ASSERT_FALSE(tried.ok());
  EXPECT_EQ(tried.error(), "it did not end within 300 ms");
}

// Sets a variable of the environment, which the trial's child inherits, for one scope.
class TrialChildVariable {
 public:
  TrialChildVariable(const char* name, const std::string& value) : name_(name) { ::setenv(name, value.c_str(), 1); }
  ~TrialChildVariable() { ::unsetenv(name_); }
  TrialChildVariable(const TrialChildVariable&) = delete;
  TrialChildVariable& operator=(const TrialChildVariable&) = delete;

 private:
  const char* name_;
};

FileDescriptor runnable_fixture(const testing_support::TempDir& dir, const std::string& bytes) {
  const auto path = dir.file("release");
  testing_support::write_file(path, bytes);
  ::chmod(path.c_str(), 0700);
  return FileDescriptor(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
}

pid_t pid_written_to(const std::filesystem::path& file) {
  std::string text;
  testing_support::eventually([&] {
    text = std::filesystem::exists(file) ? testing_support::read_file(file) : "";
    return text.ends_with("\n");
  });
  return text.empty() ? -1 : static_cast<pid_t>(std::stol(text));
}

// Gone, or a zombie that no one has reaped yet: ended either way.
bool process_ended(pid_t pid) {
  const auto stat = "/proc/" + std::to_string(pid) + "/stat";
  if (!std::filesystem::exists(stat)) return true;
  const std::string text = testing_support::read_file(stat);
  const auto state = text.rfind(')');
  return state != std::string::npos && text.substr(state + 2, 1) == "Z";
}

// A release that leaves a program behind, holding its output open: the trial ends once
// the release has ended with its version printed, and the group, that program with it.
TEST(TrialStartTest, EndsWithTheReleaseAndEndsWhatItLeftRunning) {
  testing_support::TempDir dir;
  const auto fd = runnable_fixture(dir, fixture_program());
  ASSERT_GE(fd.get(), 0);
  const auto left_file = dir.file("left-running");
  TrialChildVariable forks("PRINT_VERSION_PROGRAM_FORKS", left_file.string());
  auto tried = try_start_release(fd.get(), "orvanta-lumirel", version("1.0.1"), kGenerous);
  EXPECT_TRUE(tried.ok()) << tried.error();
  const pid_t left = pid_written_to(left_file);
  ASSERT_GT(left, 0);
  EXPECT_TRUE(testing_support::eventually([&] { return process_ended(left); })) << "process " << left << " runs on";
}

// What the release leaves running in a group or a session of its own, even once its
// parent has ended, ends with the trial too.
TEST(TrialStartTest, EndsWhatTheReleaseLeftInAGroupOrSessionOfItsOwn) {
  testing_support::TempDir dir;
  const auto fd = runnable_fixture(dir, fixture_program());
  ASSERT_GE(fd.get(), 0);
  const auto left_file = dir.file("left-running");
  TrialChildVariable escapes("PRINT_VERSION_PROGRAM_ESCAPES", left_file.string());
  auto tried = try_start_release(fd.get(), "orvanta-lumirel", version("1.0.1"), kGenerous);
  EXPECT_TRUE(tried.ok()) << tried.error();
  ASSERT_TRUE(std::filesystem::exists(left_file)) << "the release wrote no ids";
  std::istringstream ids(testing_support::read_file(left_file));
  pid_t in_group = 0, in_session = 0;
  ASSERT_TRUE(ids >> in_group >> in_session);
  EXPECT_TRUE(testing_support::eventually([&] { return process_ended(in_group); }))
      << "process " << in_group << " (a group of its own) runs on";
  EXPECT_TRUE(testing_support::eventually([&] { return process_ended(in_session); }))
      << "process " << in_session << " (a session of its own) runs on";
  // Whatever runs on is ended here, not left behind the test.
  for (const pid_t pid : {in_group, in_session}) {
    if (!process_ended(pid)) ::kill(pid, SIGKILL);
  }
}

// Descriptors the program holds without close-on-exec (opened by a library, say) do not
// reach the release.
TEST(TrialStartTest, TheReleaseGetsNoDescriptorButItsStandardThree) {
  testing_support::TempDir dir;
  const auto fd = runnable_fixture(dir, fixture_program());
  ASSERT_GE(fd.get(), 0);
  FileDescriptor inherited(::open("/dev/null", O_RDONLY));  // no O_CLOEXEC
  ASSERT_GE(inherited.get(), 0);
  TrialChildVariable check("PRINT_VERSION_PROGRAM_DESCRIPTORS", "1");
  auto tried = try_start_release(fd.get(), "orvanta-lumirel", version("1.0.1"), kGenerous);
  EXPECT_TRUE(tried.ok()) << tried.error();
}

// The window closes during the trial: the release is killed at once, and the trial fails.
TEST(TrialStartTest, AStopEndsTheReleaseAtOnce) {
  testing_support::TempDir dir;
  const auto fd = runnable_fixture(dir, fixture_program());
  ASSERT_GE(fd.get(), 0);
  const auto pid_file = dir.file("pid");
  TrialChildVariable stalls("PRINT_VERSION_PROGRAM_STALLS", "1");
  TrialChildVariable pid("PRINT_VERSION_PROGRAM_PID_FILE", pid_file.string());
  // Stopped once the release runs.
  const auto started = [&] {
    return std::filesystem::exists(pid_file) && testing_support::read_file(pid_file).ends_with("\n");
  };
  auto tried = try_start_release(fd.get(), "orvanta-lumirel", version("1.0.1"), kGenerous, started);
  ASSERT_FALSE(tried.ok());
  EXPECT_EQ(tried.error(), "stopped");
  const pid_t child = pid_written_to(pid_file);
  ASSERT_GT(child, 0);
  EXPECT_TRUE(process_ended(child));
}

// The program itself: its trial start loads FFmpeg, which it otherwise loads only at the
// first track, and every function of it the program calls. A build whose FFmpeg is not
// this system's (here: its library name changed, as in a build for a newer FFmpeg) would
// start, and end at its first track.
TEST(TrialStartTest, TheProgramsTrialLoadsFfmpegAndEveryFunctionItCalls) {
  const std::filesystem::path program = LUMIREL_BINARY_DIR "/orvanta-lumirel-1.0.1";
  if (!std::filesystem::exists(program)) GTEST_SKIP() << program << " is built with automation only";
  const std::string built = testing_support::read_file(program);
  const std::string prefix = "libavformat.so.";
  const auto at = built.find(std::string(1, '\0') + prefix);
  ASSERT_NE(at, std::string::npos);
  const std::string library = built.substr(at + 1, built.find('\0', at + 1) - at - 1);
  const std::string other_library = prefix + std::string(library.size() - prefix.size(), '9');
  struct Case {
    const char* name;
    std::string bytes;
    std::string error;  // empty: ok
  };
  const Case cases[] = {
      {"as built", built, ""},
      {"built against another FFmpeg", renamed(built, library, other_library),
       "it ended with status 1: [Media] Cannot load " + other_library + ": " + other_library +
           ": cannot open shared object file: No such file or directory"},
      {"calling a function this FFmpeg lacks", renamed(built, "avformat_find_stream_info", "avformat_find_stream_infX"),
       "it ended with status 1: [Media] " + library + " has no avformat_find_stream_infX"},
  };
  testing_support::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto fd = runnable_fixture(dir, c.bytes);
    ASSERT_GE(fd.get(), 0);
    auto tried = try_start_release(fd.get(), "orvanta-lumirel", version("1.0.1"), kGenerous);
    if (c.error.empty()) {
      EXPECT_TRUE(tried.ok()) << tried.error();
    } else {
      ASSERT_FALSE(tried.ok());
      EXPECT_EQ(tried.error(), c.error);
    }
  }
}

}  // namespace
}  // namespace lumirel
