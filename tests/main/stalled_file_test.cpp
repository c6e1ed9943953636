// test-labels: concurrency, network
// Own files on a medium whose reads do not return (a hard-mounted share whose server is
// gone, a USB disk that retries), through the tests' own file system: a play waiting on
// such a file holds up no stop and no other play of any source, a stop of a play whose
// reads stall midway answers at once, a file that never gives its first block fails
// its play with a text the listener reads, and an analysis of such a file fails once a
// read has waited its bound.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <memory>

#include "local/local_analysis.h"
#include "local/local_decode_thread.h"
#include "local/local_session.h"
#include "main/local_commands.h"
#include "support/four_sources_fixture.h"
#include "support/held_files_mount.h"

namespace lumirel {
namespace {

using namespace std::chrono_literals;
using testing_support::Answer;
using testing_support::CommandCaller;
using testing_support::HeldFilesMount;
using testing_support::rejected;
using testing_support::resolved;

// "Does not hang" for a stop, which has nothing to wait for (a few milliseconds here;
// stop_stream pauses 300 ms by design).
constexpr auto kStopPrompt = 1s;
// The same for a play, which first runs the stop rule (300 ms of it a pause) and then
// opens its device and its source; well under the 5 s after which the play of the held
// file gives up by itself and would free the way anyway.
constexpr auto kPlayPrompt = 2s;

std::chrono::milliseconds waited_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t);
}

std::string held_test_local_args(const std::filesystem::path& path) {
  return R"({"path":")" + path.string() + R"(","sourceHz":440,"targetHz":432})";
}

class StalledFileTest : public testing_support::FourSourcesTest {
 protected:
  // Reads of held.wav and held.m4a never return until the mount is released; stalls.flac reads its
  // first half megabyte (its head and some seconds of sound) and its tail (which FFmpeg
  // reads as it opens the file), and its reads in between wait likewise.
  static constexpr std::uint64_t kStallFromByte = 512 * 1024;
  static constexpr std::uint64_t kReadableTailBytes = 256 * 1024;

  void SetUp() override {
    FourSourcesTest::SetUp();
    std::filesystem::create_directory(music);
    std::filesystem::copy_file(wav, music / "held.wav");
    std::filesystem::copy_file(wav, music / "held.m4a");  // read by the native reader
    // FLAC: FFmpeg reads a seekable WAV's end as it opens it (chunks after the sound).
    ASSERT_TRUE(testing_support::encode_audio(music / "stalls.flac", testing_support::make_sine(440.0, 20.0)));
    const std::uint64_t size = std::filesystem::file_size(music / "stalls.flac");
    ASSERT_GT(size, kStallFromByte + kReadableTailBytes);
    mount = HeldFilesMount::start(music, {.hold = {"held.wav", "held.m4a"},
                                          .hold_after = {},
                                          .slow_seconds = {},
                                          .hold_ranges = {{"stalls.flac", {kStallFromByte, size - kReadableTailBytes}}}});
    ASSERT_TRUE(mount);
  }
  void TearDown() override {
    FourSourcesTest::TearDown();
    mount.reset();  // the reads still held return; their threads end by themselves
  }

  bool plays() {
    const std::uint64_t written = device.record().frames_written();
    return device.wait_until([&](const VirtualDeviceRecord& r) { return r.frames_written() > written; }, 20s);
  }
  // The answer, which must come within `bound` of `sent`; the time it took is printed.
  // One that missed its bound is waited for a little longer only, for its text.
  Answer answered(const CommandCaller::Invoked& call, const char* what, std::chrono::steady_clock::time_point sent,
                  std::chrono::milliseconds bound) {
    std::optional<Answer> a = call.box->wait(bound + 10s);
    const auto took = waited_since(sent);
    std::printf("[ figure ] %s answered after %lld ms\n", what, static_cast<long long>(took.count()));
    EXPECT_LT(took, bound) << what << " waited for the file";
    return a.value_or(rejected("no answer"));
  }
  Answer timed_call(const char* command, const std::string& args, std::chrono::milliseconds bound) {
    const auto sent = std::chrono::steady_clock::now();
    return answered(commands.invoke(command, args), command, sent, bound);
  }

  std::filesystem::path music = dir.file("music");
  std::unique_ptr<HeldFilesMount> mount;
};

struct NextCommand {
  const char* play;
  std::string args;
  const char* stop;
};

// A play of the held file, then the next command of each source: each answers at
// once, the held play gives way, and what the next play starts sounds.
TEST_F(StalledFileTest, APlayWaitingOnAFileThatDoesNotAnswerHoldsUpNoOtherCommand) {
  const NextCommand nexts[] = {
      {"play_local_track", held_test_local_args(wav), "stop_local"},
      {"start_stimmton", R"({"hz":440})", "stop_stimmton"},
      {"play_stream", "{}", "stop_stream"},
      {"play_ondemand_track", R"({"url":"https://)" + server.address() + kTrack + R"(","targetHz":432})",
       "stop_ondemand"},
  };
  int held = 0;
  for (const NextCommand& next : nexts) {
    SCOPED_TRACE(next.play);
    auto held_play = commands.invoke("play_local_track", held_test_local_args(mount->mountpoint() / "held.wav"));
    ASSERT_TRUE(mount->wait_held_reads(++held)) << "the play reads the held file";

    auto sent = std::chrono::steady_clock::now();
    bool held_answered = false;
    if (std::string(next.play) == "play_local_track") {
      // The stop first, as the listener presses it.
      EXPECT_EQ(timed_call("stop_local", "{}", kStopPrompt), resolved("null"));
      EXPECT_EQ(answered(held_play, "the held play after stop_local", sent, kStopPrompt), resolved("null"));
      held_answered = true;
      sent = std::chrono::steady_clock::now();
    }
    auto played = commands.invoke(next.play, next.args);
    if (!held_answered) {
      EXPECT_EQ(answered(held_play, "the held play", sent, kStopPrompt), resolved("null"));
    }
    EXPECT_EQ(answered(played, next.play, sent, kPlayPrompt), resolved("null"));
    EXPECT_TRUE(plays()) << next.play << " sounds";
    EXPECT_EQ(timed_call(next.stop, "{}", kStopPrompt), resolved("null"));
    EXPECT_TRUE(released());
    EXPECT_EQ(mount->held_reads(), held) << "nothing else waits on the file";
  }
}

// A file that plays, then stops answering: a stop answers at once (not after the 2 s a
// stop waits for a decode thread that does not end), and the next play sounds.
TEST_F(StalledFileTest, AStopOfAPlayWhoseReadsStallMidwayAnswersAtOnce) {
  EXPECT_EQ(commands.call("play_local_track", held_test_local_args(mount->mountpoint() / "stalls.flac")), resolved("null"));
  EXPECT_TRUE(plays());
  ASSERT_TRUE(mount->wait_held_reads(1)) << "the decode thread reaches the stalled part";

  EXPECT_EQ(timed_call("stop_local", "{}", kStopPrompt), resolved("null"));
  EXPECT_TRUE(capture.contains(kLocalDecodeLeftInRead));
  EXPECT_TRUE(released());
  EXPECT_EQ(timed_call("play_local_track", held_test_local_args(wav), kPlayPrompt), resolved("null"));
  EXPECT_TRUE(plays());
}

// Nobody ends the held play: it fails once its bound has passed, with the text the
// player bar shows, and leaves nothing playing; the next play sounds.
TEST_F(StalledFileTest, AFileThatNeverGivesItsFirstBlockFailsItsPlayWithinTheBound) {
  const auto sent = std::chrono::steady_clock::now();
  auto held_play = commands.invoke("play_local_track", held_test_local_args(mount->mountpoint() / "held.wav"));
  EXPECT_EQ(answered(held_play, "the held play by itself", sent, kLocalFirstBlockWait + kPlayPrompt),
            rejected(std::string(kLocalFileNotAnswering)));
  EXPECT_GE(waited_since(sent), kLocalFirstBlockWait);
  EXPECT_EQ(device.record().open_clients, 0);
  EXPECT_EQ(commands.call("get_local_position"), resolved("null")) << "nothing reads as playing at 0:00";
  EXPECT_EQ(timed_call("play_local_track", held_test_local_args(wav), kPlayPrompt), resolved("null"));
  EXPECT_TRUE(plays());
}

// An analysis of the held file gives up once one read has waited its bound, with its
// text (the page then plays the file unanalysed, whose play fails as above); an analysis
// of a good file meanwhile answers. Through the analyzer's own reader with the command's
// bound, and through the native reader (m4a) with a bound of 1 s.
TEST_F(StalledFileTest, AnAnalysisOfAFileThatDoesNotAnswerFailsOnceAReadHasWaitedItsBound) {
  const std::string good_args = R"({"path":")" + wav.string() + R"("})";
  const auto sent = std::chrono::steady_clock::now();
  auto held_analysis =
      commands.invoke("analyze_local_track", R"({"path":")" + (mount->mountpoint() / "held.wav").string() + R"("})");
  ASSERT_TRUE(mount->wait_held_reads(1));
  const Answer good = timed_call("analyze_local_track", good_args, kPlayPrompt);
  EXPECT_TRUE(good.ok) << good;
  EXPECT_EQ(answered(held_analysis, "the held analysis by itself", sent, kLocalAnalysisReadWait + kPlayPrompt),
            rejected(local_analysis_not_answering_text(kLocalAnalysisReadWait)));
  EXPECT_GE(waited_since(sent), kLocalAnalysisReadWait);
  EXPECT_EQ(local_analysis_not_answering_text(kLocalAnalysisReadWait),
            "Die Datei antwortet nicht: ein Lesen wartet seit 10 s");

  constexpr std::chrono::milliseconds kShortWait = 1s;
  const auto native_sent = std::chrono::steady_clock::now();
  auto native = std::async(std::launch::async, [&] {
    return analyze_local_track((mount->mountpoint() / "held.m4a").string(), kShortWait);
  });
  ASSERT_EQ(native.wait_for(kShortWait + kPlayPrompt), std::future_status::ready);
  std::printf("[ figure ] the held m4a's analysis answered after %lld ms\n",
              static_cast<long long>(waited_since(native_sent).count()));
  Result<std::string> native_answer = native.get();
  ASSERT_FALSE(native_answer.ok());
  EXPECT_EQ(native_answer.error(), local_analysis_not_answering_text(kShortWait));
  EXPECT_EQ(mount->held_reads(), 2) << "both held files were read";
  EXPECT_TRUE(timed_call("analyze_local_track", good_args, kPlayPrompt).ok);
}

}  // namespace
}  // namespace lumirel
