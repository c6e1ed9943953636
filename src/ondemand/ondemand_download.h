#pragma once
// Fetching one catalogue track into its download buffer, on the download thread of its
// playback, and the check that a track address points at the radio server.

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "playback/playback_control.h"
#include "common/result.h"
#include "ondemand/download_reader.h"

namespace lumirel {

inline constexpr std::string_view kOnDemandTag = "[OnDemand]";

struct OnDemandDownloadRequest {
  std::string url;
  // The authorities to trust instead of the system store (tests); none: the system's.
  std::optional<std::string> ca_file;
  std::chrono::milliseconds connect_timeout{15000};
  // Longest wait for one further piece of the body; the limit starts anew for each.
  std::chrono::milliseconds chunk_timeout{30000};
};

// Why a download ended early, for a start that is still waiting for its bytes.
class DownloadFailure {
 public:
  void set(std::string text) {
    std::lock_guard lock(mutex_);
    text_ = std::move(text);
  }
  std::optional<std::string> get() const {
    std::lock_guard lock(mutex_);
    return text_;
  }

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> text_;
};

// The download: GET with "x-ovr-lumirel: 1", whatever status comes, every body byte
// appended to `data` until the body ends, fails, stalls past the chunk limit or the
// playback is stopped (a stop reaches a stalled or connecting transfer within about
// 100 ms). A failed request prints "[OnDemand] Request: {e}", a failed body
// "[OnDemand] Download: {e}", a body that stalled past the limit "[OnDemand] Download
// stalled: no data for {ms} ms" (standard error): the track then ends where its bytes
// end. Sets `done` whichever way it ends.
// The text of a failure (without its tag) is also kept in `failure` before `done` is set.
// Blocks the calling thread.
void download_ondemand_track(const OnDemandDownloadRequest& request, const PlaybackControl& control,
                             DownloadBuffer& data, DownloadDone& done, DownloadFailure& failure);

// Body of the download thread: takes its own handles so that it may outlive its start.
void run_ondemand_download_thread(OnDemandDownloadRequest request, std::shared_ptr<const PlaybackControl> control,
                                  std::shared_ptr<DownloadBuffer> data, std::shared_ptr<DownloadDone> done,
                                  std::shared_ptr<DownloadFailure> failure);

inline constexpr std::string_view kTrackAddressRefused = "Track address refused: ";

// A track is fetched only from the radio server: an https URL on the host and port of
// `radio_address`, without user information (so "https://host@other/x" is refused). The
// failure text never repeats the URL, which may carry credentials.
Result<void> check_track_url(std::string_view url, std::string_view radio_address);

}  // namespace lumirel
