/*
 * Finds the build-made page files by binary search over the sorted entries and decompresses a
 * file's Brotli stream again on every request, with no cache. It also joins the global script
 * hashes with one page's own hashes.
 */
#include "platform/shell/asset_table.h"

#include <algorithm>
#include <memory>

#include <brotli/decode.h>

namespace lumirel::shell {

AssetTable::AssetTable(std::span<const AssetEntry> entries, std::span<const std::string_view> script_hashes,
                       std::map<std::string, std::vector<std::string>> page_hashes)
    : entries_(entries), script_hashes_(script_hashes), page_hashes_(std::move(page_hashes)) {}

const AssetEntry* AssetTable::find(std::string_view key) const noexcept {
  // lower_bound gives the first key not below `key`, and the equality test then rejects a near
  // miss, for example "/a.js" when the lookup is "/a.j".
  auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
                             [](const AssetEntry& e, std::string_view k) { return e.key < k; });
  if (it == entries_.end() || it->key != key) return nullptr;
  return &*it;
}

std::optional<std::vector<std::uint8_t>> AssetTable::get(std::string_view key) const {
  const AssetEntry* entry = find(key);
  if (!entry) return std::nullopt;
  return brotli_decompress(entry->brotli);
}

std::vector<std::string> AssetTable::csp_hashes(std::string_view html_key) const {
  // The global script hashes come first and then the page's own. A page with no entry in the map
  // gets only the script hashes.
  std::vector<std::string> hashes(script_hashes_.begin(), script_hashes_.end());
  auto it = page_hashes_.find(std::string(html_key));
  if (it != page_hashes_.end()) hashes.insert(hashes.end(), it->second.begin(), it->second.end());
  return hashes;
}

std::optional<std::vector<std::uint8_t>> brotli_decompress(std::span<const std::uint8_t> stream) {
  // The destroy function releases the decoder on every way out of this function.
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!decoder) return std::nullopt;
  std::vector<std::uint8_t> out;
  std::size_t available_in = stream.size();
  const std::uint8_t* next_in = stream.data();
  // Output is decoded in 16 KiB chunks, and each pass appends whatever was written into the
  // buffer.
  std::uint8_t buffer[16384];
  for (;;) {
    std::size_t available_out = sizeof buffer;
    std::uint8_t* next_out = buffer;
    BrotliDecoderResult r =
        BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
    out.insert(out.end(), buffer, next_out);
    if (r == BROTLI_DECODER_RESULT_SUCCESS) break;
    // NEEDS_MORE_OUTPUT means the buffer filled up, so the loop goes round with a fresh buffer.
    // NEEDS_MORE_INPUT fails here because all of the input was handed over at once.
    if (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) continue;
    return std::nullopt;  // an error, or input that ended inside the stream
  }
  // A successful decode that leaves input unread means there are trailing bytes, and the whole
  // file is refused.
  if (available_in != 0) return std::nullopt;  // bytes after the end of the stream
  return out;
}

}  // namespace lumirel::shell
