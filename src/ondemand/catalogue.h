#pragma once
// The radio server's on-demand catalogue: the pager that fetches every page, the
// server's records, the flat track answered to the page, and its JSON writer.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "platform/net/radio_settings.h"

namespace lumirel {

// Server records.

struct CustomFields {
  std::optional<std::string> label;
  std::optional<std::string> year;
  std::optional<std::string> source;
};

struct OnDemandMedia {
  std::string art;
  std::string artist;
  std::string title;
  std::string album;  // empty when the server sent none
  std::string genre;  // empty when the server sent none
  std::optional<CustomFields> custom_fields;
};

struct OnDemandRow {
  std::string track_id;
  std::string download_url;  // a path on the radio server
  OnDemandMedia media;
};

struct OnDemandResponse {
  std::uint32_t page = 0;
  std::uint32_t per_page = 0;
  std::uint32_t total = 0;
  std::uint32_t total_pages = 0;
  std::vector<OnDemandRow> rows;
};

// One catalogue track as answered to the page.
struct OnDemandTrack {
  std::string track_id;
  std::string download_url;  // "https://" + address + the row's path
  std::string art;
  std::string artist;
  std::string title;
  std::string album;
  std::string genre;
  std::optional<std::string> label;
  std::optional<std::string> year;
  std::optional<std::string> source;
};

inline constexpr std::string_view kOnDemandPagePath = "/api/station/orvanta/ondemand?per_page=100&page=";
inline constexpr std::string_view kOnDemandHeaderName = "x-ovr-lumirel";
inline constexpr std::string_view kOnDemandHeaderValue = "1";
inline constexpr std::string_view kOnDemandUndecodableBody = "error decoding response body";

struct OnDemandLibraryOptions {
  std::chrono::milliseconds connect_timeout{15000};
  // Longest wait for a page's response head, and for each further piece of its body, so
  // that a server that accepts and then falls silent cannot hold the command forever.
  std::chrono::milliseconds stall_timeout{30000};
  // Bounds of one call, far above any real catalogue (a few thousand tracks, a few
  // megabytes in a few dozen pages, loaded in seconds): a server whose pages never end
  // (every page valid, total_pages 4294967295) grew the program until the system ended
  // it. Past one of them the call fails with kCatalogueTooLarge or kCatalogueTooSlow.
  std::uint32_t max_pages = 5000;
  std::size_t max_tracks = 100000;
  std::size_t max_body_bytes = std::size_t{64} << 20;  // all pages' bodies together
  std::chrono::milliseconds max_duration{300000};      // real time, the whole call
};

// "Catalogue too large: more than 5000 pages" (or tracks, or bytes).
inline constexpr std::string_view kCatalogueTooLarge = "Catalogue too large: more than ";
// "Catalogue not loaded within 300000 ms"
inline constexpr std::string_view kCatalogueTooSlow = "Catalogue not loaded within ";

// Reads one page body (one strict JSON text) into its records. The failure text is the
// reader's explanation, which callers replace by kOnDemandUndecodableBody.
Result<OnDemandResponse> deserialize_ondemand_response(std::string_view body);

// Turns a row into its track; `address` is the radio server address setting.
OnDemandTrack build_ondemand_track(OnDemandRow row, std::string_view address);

// Appends the compact JSON object of `track` (all ten keys, absent texts as null).
void serialize_ondemand_track(const OnDemandTrack& track, std::string& out);
// "[" + the objects joined by "," + "]".
std::string serialize_ondemand_tracks(const std::vector<OnDemandTrack>& tracks);

// Fetches every page, one after the other over one client, until a page's total_pages
// is not above its number; answers the tracks in catalogue order. Fails with
// "HTTP {page}: {e}" (no response head), "JSON {page}: {e}" (body not received),
// "JSON {page}: error decoding response body", or past one of the options' bounds;
// earlier pages are then discarded.
// Blocks the calling thread; keeps nothing between calls.
Result<std::vector<OnDemandTrack>> load_ondemand_library(const RadioSettings& settings,
                                                         const OnDemandLibraryOptions& options = {});

// Body of the command fetch_ondemand_library: the answer's JSON text, or the failure text.
Result<std::string> fetch_ondemand_library(const RadioSettings& settings);

}  // namespace lumirel
