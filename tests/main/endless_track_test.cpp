// test-labels: concurrency, network
// A catalogue track whose body never ends (a station or a proxy gone wrong): it plays
// until its download reaches the track's bound, then ends with the download's failure
// where the listener reads it, and the memory it took stays within the bound.
#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizers' runtime has it (GCC ships no header that declares it).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

#include "main/playback_failure.h"
#include "ondemand/ondemand_download.h"
#include "support/four_sources_fixture.h"

namespace lumirel {
namespace {

using namespace std::chrono_literals;
using testing_support::RecordingEventSink;
using testing_support::resolved;

// The memory this process takes, in bytes: its resident memory; under a sanitizer,
// which keeps shadow memory beside every byte in use (several times the buffer under
// ThreadSanitizer), what the program has allocated.
std::uint64_t memory_bytes() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return __sanitizer_get_current_allocated_bytes();
#else
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
  }
  return 0;
#endif
}

class EndlessTrackTest : public testing_support::FourSourcesTest {
 protected:
  static constexpr const char* kEndless = "/media/endless.wav";
  // The bound the test sets in place of the program's 1 GiB, and what the playback may
  // take beside it (its threads, its decoder, its connection).
  static constexpr std::uint64_t kBound = 64ull << 20;
  static constexpr std::uint64_t kOwnSize = 64ull << 20;

  void SetUp() override {
    FourSourcesTest::SetUp();
    ASSERT_TRUE(server.command({{"cmd", "endless_track"}, {"path", kEndless}, {"hz", 428.7}}).value("ok", false));
    // Paced, about 35 MB/s: the bound comes seconds after the play has begun.
    server.command({{"cmd", "script"}, {"match", kEndless}, {"pace_ms", 5}});
    env.max_track_bytes = kBound;
  }
  RecordingEventSink& events() { return static_cast<RecordingEventSink&>(*env.events); }
};

TEST_F(EndlessTrackTest, ABodyThatNeverEndsEndsThePlayAtTheBoundWithItsTextAndTheMemoryStaysWithinIt) {
  const std::uint64_t before = memory_bytes();
  EXPECT_EQ(commands.call("play_ondemand_track",
                          R"({"url":"https://)" + server.address() + kEndless + R"(","targetHz":432})"),
            resolved("null"));

  // The memory is looked at until the playback has ended, and no longer once it has
  // gone past what the bound allows (as it did, at the line's pace, without one).
  const std::string failed = playback_failure_payload(PlaybackSource::ondemand, "Download failed: track larger than 64 MiB");
  std::uint64_t peak = before;
  bool ended = false;
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (!ended && peak - before <= kBound + kOwnSize && std::chrono::steady_clock::now() < deadline) {
    for (const auto& e : events().events()) ended = ended || (e.name == kPlaybackFailedEvent && e.payload == failed);
    peak = std::max(peak, memory_bytes());
    std::this_thread::sleep_for(10ms);
  }
  std::printf("[ figure ] with a bound of %llu MiB the memory grew by %llu MiB at most\n",
              static_cast<unsigned long long>(kBound >> 20), static_cast<unsigned long long>((peak - before) >> 20));
  EXPECT_TRUE(ended) << "the playback ends with the download's failure";
  EXPECT_LE(peak - before, kBound + kOwnSize);
  EXPECT_TRUE(capture.contains("[OnDemand] Download: track larger than 64 MiB"));
  EXPECT_TRUE(server.wait_closed(kEndless)) << "the download has ended";
  EXPECT_TRUE(device.wait_until([](const VirtualDeviceRecord& r) { return r.open_clients == 0; }, 20s))
      << "nothing plays on";
  testing_support::Answer position = commands.call("get_ondemand_position");
  EXPECT_NE(position.text.find("\"playing\":false"), std::string::npos) << position;
  EXPECT_EQ(commands.call("stop_ondemand"), resolved("null"));
}

}  // namespace
}  // namespace lumirel
