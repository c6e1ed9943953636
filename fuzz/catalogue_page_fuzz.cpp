// The strict JSON reader through the catalogue page record, and the track writer behind
// it: whatever a page holds, reading fails or gives records whose written form is JSON.
#include <nlohmann/json.hpp>

#include "fuzz_targets.h"
#include "ondemand/catalogue.h"

namespace lumirel::fuzz {

int catalogue_page(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  Result<OnDemandResponse> page = deserialize_ondemand_response(body);
  if (!page.ok()) return 0;
  std::vector<OnDemandTrack> tracks;
  for (OnDemandRow& row : page->rows) tracks.push_back(build_ondemand_track(std::move(row), "radio.example"));
  const std::string written = serialize_ondemand_tracks(tracks);
  const nlohmann::json back = nlohmann::json::parse(written, nullptr, /*allow_exceptions=*/false);
  LUMIREL_FUZZ_CHECK(back.is_array() && back.size() == tracks.size());
  return 0;
}

}  // namespace lumirel::fuzz
