#pragma once
// The page's files as the executable carries them: one Brotli stream per file of the
// page's build output, keyed by its path ("/index.html", "/assets/index-….js"), plus
// the hash sources of its scripts. The data is constant and made by the build; this
// record only points at it.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lumirel::shell {

struct AssetEntry {
  std::string_view key;                 // leading "/", "/" between folders
  std::span<const std::uint8_t> brotli;  // the whole file as one Brotli stream
};

class AssetTable {
 public:
  AssetTable() = default;
  // `entries` must be sorted by key (bytewise) without duplicates: lookups are a binary
  // search. `script_hashes`: one "'sha256-…'" text per ".js" key, in key order.
  AssetTable(std::span<const AssetEntry> entries, std::span<const std::string_view> script_hashes,
             std::map<std::string, std::vector<std::string>> page_hashes = {});

  // The entry whose key equals `key` exactly, or null.
  const AssetEntry* find(std::string_view key) const noexcept;
  // The file's bytes, decompressed afresh on every call; nothing when the key is
  // unknown or its stream does not decompress. Any thread.
  std::optional<std::vector<std::uint8_t>> get(std::string_view key) const;
  // Every entry as stored.
  std::span<const AssetEntry> entries() const noexcept { return entries_; }
  // The hash sources for one HTML page: the script hashes and that page's own ones.
  std::vector<std::string> csp_hashes(std::string_view html_key) const;
  std::span<const std::string_view> script_hashes() const noexcept { return script_hashes_; }

 private:
  std::span<const AssetEntry> entries_;
  std::span<const std::string_view> script_hashes_;
  std::map<std::string, std::vector<std::string>> page_hashes_;
};

// Decompresses one whole Brotli stream; nothing when it is damaged, truncated or
// followed by extra bytes.
std::optional<std::vector<std::uint8_t>> brotli_decompress(std::span<const std::uint8_t> stream);

}  // namespace lumirel::shell
