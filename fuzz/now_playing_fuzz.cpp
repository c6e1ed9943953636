// Every reader of the now-playing frames over the same text.
#include "fuzz_targets.h"
#include "metadata/now_playing_messages.h"

namespace lumirel::fuzz {

// Runs each now-playing reader over the same text. Only surviving the text is required, and their
// results are dropped.
int now_playing(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)deserialize_ws_message(text);
  (void)deserialize_connect_data(text);
  (void)deserialize_pub_data(text);
  (void)deserialize_pub_data_inner(text);
  (void)deserialize_station_update(text);
  (void)deserialize_np_data(text);
  // A song record that reads once must read again to an equal value, which checks that the reader
  // carries no state between calls.
  Result<SongData> song = deserialize_song_data(text);
  if (song.ok()) {
    Result<SongData> again = deserialize_song_data(text);
    LUMIREL_FUZZ_CHECK(again.ok() && *again == *song);
  }
  return 0;
}

}  // namespace lumirel::fuzz
