#include "ondemand/ondemand_download.h"

#include <algorithm>

#include "ondemand/catalogue.h"
#include "common/log.h"
#include "platform/net/https_client.h"

namespace lumirel {

namespace {

// Sets the done flag when the download ends, by any way out.
class MarkDone {
 public:
  explicit MarkDone(DownloadDone& done) : done_(done) {}
  ~MarkDone() { done_.store(true); }
  MarkDone(const MarkDone&) = delete;
  MarkDone& operator=(const MarkDone&) = delete;

 private:
  DownloadDone& done_;
};

std::string tagged(std::string_view text) { return std::string(kOnDemandTag) + " " + std::string(text); }

}  // namespace

std::string byte_size_text(std::uint64_t bytes) {
  constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
  constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;
  if (bytes != 0 && bytes % kGiB == 0) return std::to_string(bytes / kGiB) + " GiB";
  if (bytes != 0 && bytes % kMiB == 0) return std::to_string(bytes / kMiB) + " MiB";
  return std::to_string(bytes) + " bytes";
}

std::string track_too_large_text(std::uint64_t max_bytes) { return "track larger than " + byte_size_text(max_bytes); }

void download_ondemand_track(const OnDemandDownloadRequest& request, PlaybackControl& control,
                             DownloadBuffer& data, DownloadDone& done, DownloadFailure& failure,
                             const DownloadEndsPlayback& ended) {
  MarkDone mark(done);
  const StopCheck stopped = [&control] { return control.is_finished(); };
  const auto failed = [&failure](std::string text) {
    log::err(tagged(text));
    failure.set(std::move(text));
  };

  Result<HttpsClient> client = HttpsClient::create({request.connect_timeout, std::nullopt, request.ca_file});
  if (!client.ok()) {
    failed("Request: " + client.error());
    return;
  }
  HttpsRequest get{request.url,
                   {{std::string(kOnDemandHeaderName), std::string(kOnDemandHeaderValue)}},
                   std::nullopt,
                   std::nullopt};
  Result<HttpsResponse> response = client->get(get, stopped);
  if (!response.ok()) {
    // A stop during the connection is no failure of the request.
    if (!control.is_finished()) failed("Request: " + response.error());
    return;
  }
  // The status is not looked at: whatever body comes is the track, and the decoder's
  // probe refuses what is not audio.
  while (!control.is_finished()) {
    BodyChunk chunk = response->next_chunk(request.chunk_timeout, stopped);
    switch (chunk.kind) {
      case BodyChunk::Kind::data:
        if (chunk.bytes.size() > request.max_bytes - std::min(data.size(), request.max_bytes)) {
          // The memory the track takes stays within its bound; the listener learns why
          // the track ends, and nothing after it plays as though it had ended well.
          const std::string why = track_too_large_text(request.max_bytes);
          log::err(tagged("Download: " + why));
          failure.set(why, /*ends_playback=*/true);
          if (ended) ended(std::string(kDownloadFailed) + why);
          control.finish();
          return;
        }
        data.append(chunk.bytes);
        continue;
      case BodyChunk::Kind::failed:
        failed("Download: " + chunk.error);
        return;
      case BodyChunk::Kind::timed_out:
        // The track ends where its bytes end; without this line it would read as if it
        // had been played to its end.
        failed("Download stalled: no data for " + std::to_string(request.chunk_timeout.count()) + " ms");
        return;
      case BodyChunk::Kind::end:
      case BodyChunk::Kind::stopped:
        return;
    }
  }
}  // the response is dropped here, closing its connection unless the body ended

void run_ondemand_download_thread(OnDemandDownloadRequest request, std::shared_ptr<PlaybackControl> control,
                                  std::shared_ptr<DownloadBuffer> data, std::shared_ptr<DownloadDone> done,
                                  std::shared_ptr<DownloadFailure> failure, DownloadEndsPlayback ended) {
  download_ondemand_track(request, *control, *data, *done, *failure, ended);
}

Result<void> check_track_url(std::string_view url, std::string_view radio_address) {
  Result<HttpsUrl> server = parse_radio_address(radio_address);
  if (!server.ok()) return fail(std::string(kTrackAddressRefused) + server.error());
  Result<HttpsUrl> track = parse_https_url(url);
  if (!track.ok()) return fail(std::string(kTrackAddressRefused) + track.error());
  if (!same_origin(*track, *server)) return fail(std::string(kTrackAddressRefused) + "not on the radio server");
  return ok();
}

}  // namespace lumirel
