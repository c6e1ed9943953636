#pragma once
// The release manifest that the update host serves at its endpoint: a JSON object with
// `version` (or `name`), `notes`, `pub_date` (RFC 3339) and either `platforms` (target
// name -> {`url`, `signature`}) or `url` and `signature` at the top level for a host that
// serves one target only. The manifest is not signed (the release file is): whatever it
// holds beyond these fields is dropped as it is read, and it may nest only a few levels.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/result.h"
#include "platform/updater/rfc3339.h"
#include "platform/updater/semantic_version.h"

namespace lumirel {

struct ReleaseManifest {
  SemanticVersion version;
  std::optional<std::string> notes;
  std::optional<DateTime> pub_date;
  std::string url;        // of this target's file; https only
  std::string signature;  // its minisign signature as the manifest gave it
  // The manifest as read, with only the fields above: the top-level fields named there
  // and, under `platforms`, the entries of the target keys with their `url` and
  // `signature`.
  nlohmann::json raw;
};

// A manifest needs three levels (the manifest, `platforms`, an entry). Deeper nesting is
// no manifest, and a kept value costs a recursion per level wherever it is copied or
// written out.
inline constexpr int kMaxManifestDepth = 16;

// Reads a manifest and picks the entry of the first of `target_keys` that `platforms`
// holds. Fails when the text is no JSON object, the version is missing or no semantic
// version, `notes` is no text, `pub_date` cannot be read, no entry matches, the entry
// lacks `url` or `signature`, or the url is not https, and when arrays and objects
// anywhere in it, in fields not read too, nest deeper than kMaxManifestDepth.
Result<ReleaseManifest> read_release_manifest(std::string_view text, std::span<const std::string> target_keys);

}  // namespace lumirel
