/*
 * Fetches the on-demand catalogue page by page over one HTTPS client, decodes each page through
 * strict_json records, flattens each row into an OnDemandTrack and writes the tracks as a compact
 * JSON array. The three record functions build their schemas once as function-local statics and
 * nest: the response lists rows through the row record, which holds the media record.
 * load_ondemand_library gives the request and the body read one shared deadline check. It also
 * keeps running totals of body bytes and tracks against the option bounds. fetch_ondemand_library
 * chains the load and the writer.
 */
#include "ondemand/catalogue.h"

#include <nlohmann/json.hpp>

#include "common/log.h"
#include "common/strict_json.h"
#include "platform/net/https_client.h"

namespace lumirel {
namespace {

// Prefix of the single log line written after a full load.
constexpr std::string_view tag = "[OnDemand]";

namespace sj = strict_json;

// A member that is a JSON string gives its text; missing or any other type: absent.
std::optional<std::string> text_member(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// custom_fields arrives as any JSON value; only an object carries texts.
CustomFields deserialize_custom_fields(nlohmann::json&& value) {
  CustomFields fields;
  // An array, string, number or null here gives all three texts absent rather than a failure.
  if (!value.is_object()) return fields;
  fields.label = text_member(value, "label");
  fields.year = text_member(value, "year");
  fields.source = text_member(value, "source");
  return fields;
}

const sj::Record<OnDemandMedia>& ondemand_media_record() {
  // Built on the first call and reused by every later read. Art, artist and title must be present,
  // while album and genre fall back to empty.
  static const auto r =
      sj::Record<OnDemandMedia>("OnDemandMedia")
          .field("art", &OnDemandMedia::art, sj::text())
          .field("artist", &OnDemandMedia::artist, sj::text())
          .field("title", &OnDemandMedia::title, sj::text())
          .field("album", &OnDemandMedia::album, sj::text(), sj::Presence::defaulted)
          .field("genre", &OnDemandMedia::genre, sj::text(), sj::Presence::defaulted)
          .field("custom_fields", &OnDemandMedia::custom_fields,
                 sj::converted<CustomFields>(deserialize_custom_fields));
  return r;
}

const sj::Record<OnDemandRow>& ondemand_row_record() {
  static const auto r = sj::Record<OnDemandRow>("OnDemandRow")
                            .field("track_id", &OnDemandRow::track_id, sj::text())
                            .field("download_url", &OnDemandRow::download_url, sj::text())
                            .field("media", &OnDemandRow::media, ondemand_media_record());
  return r;
}

const sj::Record<OnDemandResponse>& ondemand_response_record() {
  static const auto r =
      sj::Record<OnDemandResponse>("OnDemandResponse")
          .field("page", &OnDemandResponse::page, sj::u32())
          .field("per_page", &OnDemandResponse::per_page, sj::u32())
          .field("total", &OnDemandResponse::total, sj::u32())
          .field("total_pages", &OnDemandResponse::total_pages, sj::u32())
          .field("rows", &OnDemandResponse::rows, sj::list_of<OnDemandRow>(ondemand_row_record()));
  return r;
}

void append_json_text(std::string& out, const std::string& text) {
  // Dumping a json string gives the quoted, escaped text with no spaces. The replace handler
  // writes invalid UTF-8 as the replacement character instead of throwing, so any bytes the server
  // sent can be written.
  out += nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void append_member(std::string& out, std::string_view key, const std::string& text) {
  out += '"';
  out += key;
  out += "\":";
  append_json_text(out, text);
}

// An absent text is written as null, so every object carries all of its keys.
void append_member(std::string& out, std::string_view key, const std::optional<std::string>& text) {
  if (text) {
    append_member(out, key, *text);
    return;
  }
  out += '"';
  out += key;
  out += "\":null";
}

std::string page_label(std::uint32_t page) { return std::to_string(page); }

}  // namespace

Result<OnDemandResponse> deserialize_ondemand_response(std::string_view body) {
  return ondemand_response_record().read(body);
}

OnDemandTrack build_ondemand_track(OnDemandRow row, std::string_view address) {
  OnDemandTrack track;
  track.track_id = std::move(row.track_id);
  track.download_url = "https://";
  track.download_url += address;
  track.download_url += row.download_url;
  track.art = std::move(row.media.art);
  track.artist = std::move(row.media.artist);
  track.title = std::move(row.media.title);
  track.album = std::move(row.media.album);
  track.genre = std::move(row.media.genre);
  // Without custom_fields the three texts stay absent and are later written as null.
  if (row.media.custom_fields) {
    track.label = std::move(row.media.custom_fields->label);
    track.year = std::move(row.media.custom_fields->year);
    track.source = std::move(row.media.custom_fields->source);
  }
  return track;
}

void serialize_ondemand_track(const OnDemandTrack& track, std::string& out) {
  out += '{';
  append_member(out, "track_id", track.track_id);
  out += ',';
  append_member(out, "download_url", track.download_url);
  out += ',';
  append_member(out, "art", track.art);
  out += ',';
  append_member(out, "artist", track.artist);
  out += ',';
  append_member(out, "title", track.title);
  out += ',';
  append_member(out, "album", track.album);
  out += ',';
  append_member(out, "genre", track.genre);
  out += ',';
  append_member(out, "label", track.label);
  out += ',';
  append_member(out, "year", track.year);
  out += ',';
  append_member(out, "source", track.source);
  out += '}';
}

std::string serialize_ondemand_tracks(const std::vector<OnDemandTrack>& tracks) {
  // An empty list gives "[]".
  std::string out = "[";
  for (std::size_t i = 0; i < tracks.size(); ++i) {
    // A comma goes before every object except the first.
    if (i) out += ',';
    serialize_ondemand_track(tracks[i], out);
  }
  out += ']';
  return out;
}

Result<std::vector<OnDemandTrack>> load_ondemand_library(const RadioSettings& settings,
                                                         const OnDemandLibraryOptions& options) {
  auto client = HttpsClient::create(HttpsClientOptions{options.connect_timeout, std::nullopt, settings.ca_file});
  if (!client) return fail(std::move(client).error());

  // The time bound ends a request or a body that is still trickling in, too.
  const auto deadline = std::chrono::steady_clock::now() + options.max_duration;
  // The client polls this check during the request and the body read and stops waiting once it
  // turns true.
  const StopCheck past_deadline = [deadline] { return std::chrono::steady_clock::now() >= deadline; };
  const auto too_slow = [&] {
    return fail(std::string(kCatalogueTooSlow) + std::to_string(options.max_duration.count()) + " ms");
  };
  const auto too_large = [](std::size_t bound, const char* what) {
    return fail(std::string(kCatalogueTooLarge) + std::to_string(bound) + " " + what);
  };

  std::vector<OnDemandTrack> tracks;
  std::size_t body_bytes = 0;
  std::uint32_t page = 1;
  for (;;) {
    // Checked before each request, so with max_pages 5000 page 5001 is never fetched, however many
    // pages the server claims.
    if (page > options.max_pages) return too_large(options.max_pages, "pages");
    HttpsRequest request;
    request.url = "https://" + settings.address + std::string(kOnDemandPagePath) + std::to_string(page);
    request.headers.push_back({std::string(kOnDemandHeaderName), std::string(kOnDemandHeaderValue)});
    request.head_timeout = options.stall_timeout;

    auto response = client->get(request, past_deadline);
    if (!response) {
      // Once the deadline has passed, a failed request is reported as too slow, whatever text the
      // client gave.
      if (past_deadline()) return too_slow();
      return fail("HTTP " + page_label(page) + ": " + response.error());
    }
    // The status is not looked at: an error page that reads as a catalogue page counts.
    const std::size_t budget = options.max_body_bytes - body_bytes;
    auto body = response->read_all(options.stall_timeout, past_deadline, budget);
    if (!body) {
      if (past_deadline()) return too_slow();
      // The body reader's own size failure is recognized by its prefix and restated as the
      // catalogue bound.
      if (body.error().starts_with(kHttpsBodyTooLarge))
        return too_large(options.max_body_bytes, "bytes");
      return fail("JSON " + page_label(page) + ": " + body.error());
    }
    body_bytes += body->size();
    auto records = deserialize_ondemand_response(*body);
    // The strict reader's explanation is replaced by the fixed text.
    if (!records) return fail("JSON " + page_label(page) + ": " + std::string(kOnDemandUndecodableBody));
    // tracks.size() never exceeds max_tracks here, so the subtraction cannot wrap. A page whose
    // rows would pass the bound is refused whole.
    if (records->rows.size() > options.max_tracks - tracks.size()) return too_large(options.max_tracks, "tracks");

    for (auto& row : records->rows) tracks.push_back(build_ondemand_track(std::move(row), settings.address));
    // A page whose total_pages is at or below its own number ends the loop, so total_pages 0 or 1
    // stops after page 1. After the break, page equals the number of pages fetched, which the log
    // line reports.
    if (page >= records->total_pages) break;
    ++page;
  }
  log::out(std::string(tag) + " Loaded " + std::to_string(tracks.size()) + " tracks from " + page_label(page) +
           " pages");
  return tracks;
}

Result<std::string> fetch_ondemand_library(const RadioSettings& settings) {
  // Uses the default bounds; a failure passes through with its text unchanged.
  auto tracks = load_ondemand_library(settings);
  if (!tracks) return fail(std::move(tracks).error());
  return serialize_ondemand_tracks(*tracks);
}

}  // namespace lumirel
