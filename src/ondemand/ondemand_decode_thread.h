#pragma once
// The decode thread of a catalogue playback: the track read through a DownloadReader
// while it downloads, decoded by the shared decode loop with the "[OnDemand]" texts.

#include <cstdint>
#include <memory>
#include <string_view>

#include "audio/output_queue.h"
#include "playback/decode_start_report.h"
#include "playback/playback_control.h"
#include "common/result.h"
#include "ondemand/download_reader.h"
#include "platform/threads/clock.h"

namespace lumirel {

// Why a track ended before its end (a download that stalled, then failed, cuts it off).
inline constexpr std::string_view kOnDemandEndedPrefix = "[OnDemand] Playback ended: ";

// Thread body. Takes the sending end over. The container is always probed with the
// hint "flac". Fails with the decoder's opening text, "Decode: {e}" or the conversion's
// text, and prints that failure after kOnDemandEndedPrefix on standard error (nothing
// else reads it); a read stopped while it waits for bytes ends the loop with
// "[OnDemand] Packet: Stopped". Whatever the way out, the sending end is dropped, the
// failure printed, and then `finished` set. `report`, when given, hears of the first
// block sent and of the end (with the failure), for a start that waits for either.
// `clock` paces the reads, the position and the drain wait and must outlive the call.
Result<void> decode_ondemand_track(ChunkSender sender, std::shared_ptr<const DownloadBuffer> data,
                                   std::shared_ptr<const DownloadDone> done,
                                   std::shared_ptr<PlaybackControl> control, double cents,
                                   std::uint32_t output_rate, Clock& clock,
                                   std::shared_ptr<DecodeStartReport> report = nullptr);

}  // namespace lumirel
