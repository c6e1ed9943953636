#include "platform/updater/release_manifest.h"

#include <algorithm>

#include "platform/net/https_client.h"

namespace lumirel {
namespace {

// A text field, absent when missing or null; `wrong` set when it holds anything else.
std::optional<std::string> text_field(const nlohmann::json& object, const char* key, bool& wrong) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) {
    wrong = true;
    return std::nullopt;
  }
  return it->get<std::string>();
}

// The top-level fields read_release_manifest reads; nothing else is kept.
bool is_read_field(std::string_view key) {
  for (std::string_view field : {"version", "name", "notes", "pub_date", "platforms", "url", "signature"})
    if (key == field) return true;
  return false;
}

// Parses the manifest without recursion, keeping only the fields that are read. Every
// array and object is counted, kept or not, and `too_deep` set for one below
// kMaxManifestDepth; what lies below is dropped as it is read. The parse itself goes on
// to the end (its stack is on the heap), so a text that is no JSON still fails as such.
nlohmann::json parse_read_fields(std::string_view text, std::span<const std::string> target_keys, bool& too_deep) {
  using Event = nlohmann::json::parse_event_t;
  std::string field;  // the top-level key whose value is being read
  const auto keep = [&](int depth, Event event, nlohmann::json& parsed) {
    switch (event) {
      case Event::object_start:
      case Event::array_start:
        // `depth` counts the levels around this one.
        if (depth < kMaxManifestDepth) return true;
        too_deep = true;
        return false;
      case Event::key: {
        const auto& key = parsed.get_ref<const std::string&>();
        if (depth == 1) {
          field = key;
          return is_read_field(key);
        }
        if (field != "platforms") return true;
        if (depth == 2) return std::find(target_keys.begin(), target_keys.end(), key) != target_keys.end();
        return depth != 3 || key == "url" || key == "signature";
      }
      default: return true;
    }
  };
  return nlohmann::json::parse(text, keep, /*allow_exceptions=*/false);
}

std::string join_keys(std::span<const std::string> keys) {
  std::string out;
  for (const auto& k : keys) out += (out.empty() ? "\"" : ", \"") + k + "\"";
  return out;
}

}  // namespace

Result<ReleaseManifest> read_release_manifest(std::string_view text, std::span<const std::string> target_keys) {
  bool too_deep = false;
  nlohmann::json json = parse_read_fields(text, target_keys, too_deep);
  if (json.is_discarded() || !json.is_object()) return fail("the release manifest is not a JSON object");
  if (too_deep) {
    return fail("the release manifest nests deeper than " + std::to_string(kMaxManifestDepth) + " levels");
  }

  ReleaseManifest m;
  bool wrong = false;
  auto version_text = text_field(json, "version", wrong);
  if (!version_text && !wrong) version_text = text_field(json, "name", wrong);
  if (wrong || !version_text) return fail("the release manifest names no version");
  auto version = parse_semantic_version(*version_text);
  if (!version) return fail("the release manifest's " + version.error());
  m.version = std::move(*version);

  m.notes = text_field(json, "notes", wrong);
  if (wrong) return fail("the release manifest's notes are not text");

  auto date_text = text_field(json, "pub_date", wrong);
  if (wrong) return fail("the release manifest's pub_date is not text");
  if (date_text) {
    auto date = parse_rfc3339(*date_text);
    if (!date) return fail("the release manifest's pub_date is " + date.error());
    m.pub_date = *date;
  }

  const nlohmann::json* entry = nullptr;
  std::string entry_name;
  if (auto platforms = json.find("platforms"); platforms != json.end() && !platforms->is_null()) {
    if (!platforms->is_object()) return fail("the release manifest's platforms are not an object");
    for (const auto& key : target_keys) {
      if (auto it = platforms->find(key); it != platforms->end()) {
        entry = &*it;
        entry_name = "entry \"" + key + "\"";
        break;
      }
    }
    if (!entry) return fail("the release manifest has no entry for " + join_keys(target_keys));
    if (!entry->is_object()) return fail("the release manifest's " + entry_name + " is not an object");
  } else {
    entry = &json;
    entry_name = "top level";
  }
  auto url = text_field(*entry, "url", wrong);
  if (wrong || !url) return fail("the release manifest's " + entry_name + " has no url");
  auto signature = text_field(*entry, "signature", wrong);
  if (wrong || !signature) return fail("the release manifest's " + entry_name + " has no signature");
  // Updates travel over https only, whatever the manifest says.
  if (auto parsed = parse_https_url(*url); !parsed) {
    return fail("the release manifest's " + entry_name + " url is refused: " + parsed.error());
  }
  m.url = std::move(*url);
  m.signature = std::move(*signature);
  m.raw = std::move(json);
  return m;
}

}  // namespace lumirel
