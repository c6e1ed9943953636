#pragma once
// Fetching one catalogue track into its download buffer, on the download thread of its
// playback, and the check that a track address points at the radio server.

#include <chrono>
#include <cstdint>
#include <functional>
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

// The most one track may download, well above any real track (three hours of CD-quality
// FLAC, or an hour of a 24-bit 96-kHz one): a body that goes on past it (a station or a
// proxy gone wrong, a body that never ends) would otherwise fill the memory at the
// line's pace.
inline constexpr std::uint64_t kMaxTrackBytes = std::uint64_t{1} << 30;

// The start of the text of a download that failed, as the page shows it.
inline constexpr std::string_view kDownloadFailed = "Download failed: ";

// "1 GiB", "64 MiB", "1000 bytes": a size as the failure texts name it.
std::string byte_size_text(std::uint64_t bytes);

// Why a download past its bound ends ("track larger than 1 GiB").
std::string track_too_large_text(std::uint64_t max_bytes);

struct OnDemandDownloadRequest {
  std::string url;
  // The authorities to trust instead of the system store (tests); none: the system's.
  std::optional<std::string> ca_file;
  std::chrono::milliseconds connect_timeout{15000};
  // Longest wait for one further piece of the body; the limit starts anew for each.
  std::chrono::milliseconds chunk_timeout{30000};
  // The most the track may download.
  std::uint64_t max_bytes = kMaxTrackBytes;
};

// Why a download ended early, for a start that is still waiting for its bytes; and
// whether that failure ended the playback too (the track passed its bound).
class DownloadFailure {
 public:
  void set(std::string text, bool ends_playback = false) {
    std::lock_guard lock(mutex_);
    text_ = std::move(text);
    ends_playback_ = ends_playback;
  }
  std::optional<std::string> get() const {
    std::lock_guard lock(mutex_);
    return text_;
  }
  // The text of a failure that ended the playback, if one did.
  std::optional<std::string> ending_playback() const {
    std::lock_guard lock(mutex_);
    if (!ends_playback_) return std::nullopt;
    return text_;
  }

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> text_;
  bool ends_playback_ = false;
};

// Hears the failure text ("Download failed: …") of a download that ends its playback,
// before `finished` is set for that end.
using DownloadEndsPlayback = std::function<void(const std::string& failure_text)>;

// The download: GET with "x-ovr-lumirel: 1", whatever status comes, every body byte
// appended to `data` until the body ends, fails, stalls past the chunk limit or the
// playback is stopped (a stop reaches a stalled or connecting transfer within about
// 100 ms). A failed request prints "[OnDemand] Request: {e}", a failed body
// "[OnDemand] Download: {e}", a body that stalled past the limit "[OnDemand] Download
// stalled: no data for {ms} ms" (standard error): the track then ends where its bytes
// end. A body that would take `data` past `request.max_bytes` ends the download with
// "[OnDemand] Download: track larger than {size}", and the playback with it: `ended`
// hears "Download failed: track larger than {size}", then `finished` is set (the bytes
// past the bound are not kept). Sets `done` whichever way it ends, last.
// The text of a failure (without its tag) is also kept in `failure` before `done` is set.
// Blocks the calling thread.
void download_ondemand_track(const OnDemandDownloadRequest& request, PlaybackControl& control,
                             DownloadBuffer& data, DownloadDone& done, DownloadFailure& failure,
                             const DownloadEndsPlayback& ended = {});

// Body of the download thread: takes its own handles so that it may outlive its start.
void run_ondemand_download_thread(OnDemandDownloadRequest request, std::shared_ptr<PlaybackControl> control,
                                  std::shared_ptr<DownloadBuffer> data, std::shared_ptr<DownloadDone> done,
                                  std::shared_ptr<DownloadFailure> failure, DownloadEndsPlayback ended = {});

inline constexpr std::string_view kTrackAddressRefused = "Track address refused: ";

// A track is fetched only from the radio server: an https URL on the host and port of
// `radio_address`, without user information (so "https://host@other/x" is refused). The
// failure text never repeats the URL, which may carry credentials.
Result<void> check_track_url(std::string_view url, std::string_view radio_address);

}  // namespace lumirel
