/*
 * Runs the native reader's decode on the playback's decode thread. decode_local_native holds the
 * sending end in an optional so that run_native can drop it before the drain wait, and it drops
 * the end and sets finished itself on every return. run_native converts each float block to 32-bit
 * integers, passes it through the playback chain to the output, then follows the clock while the
 * queued audio plays out.
 */
#include "local/native_decode_loop.h"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "common/log.h"
#include "common/sample_convert.h"
#include "local/folder_scan.h"
#include "local/local_decode_thread.h"
#include "playback/decode_loop.h"
#include "playback/playback_chain.h"

namespace lumirel {

namespace {

std::string native_line(std::string_view text) { return std::string(kLocalNativeTag) + " " + std::string(text); }

Result<void> run_native(MfDecoder& decoder, std::uint32_t source_rate, std::uint16_t channels,
                        std::uint32_t output_rate, double cents, PlaybackControl& control,
                        std::optional<ChunkSender>& sender, Clock& clock, DecodeStartReport* report,
                        SourceReads* reads) {
  if (decoder.duration_ms) control.duration_ms.store(*decoder.duration_ms);
  std::string line = native_line("Decoding: ") + std::to_string(source_rate) + "Hz, " + std::to_string(channels) + "ch";
  if (output_rate != source_rate) line += " → " + std::to_string(output_rate) + "Hz";
  log::out(line);

  // The converter line keeps the container path's tag.
  ChainSetup setup{cents, channels, source_rate, output_rate, playback_day_of_year(clock),
                   kLocalTag, {}};
  Result<PlaybackChain> made = PlaybackChain::create(setup);
  if (!made.ok()) {
    log::err(native_line(made.error()));
    return fail(std::move(made).error());
  }
  PlaybackChain& chain = made.value();
  // Position is wall-clock time since the chain was set up, not a count of decoded frames.
  const Clock::time_point start = clock.now();

  std::vector<std::int32_t> samples;
  while (true) {
    if (control.is_finished()) return ok();
    std::optional<std::vector<float>> block = [&] {
      // The guard marks the thread as inside a read only while read_mf_samples runs, so a stop can
      // tell a thread blocked in its file from one stuck elsewhere.
      SourceReads::Reading reading(reads);
      return read_mf_samples(decoder);
    }();
    // No value ends the file; an empty block is skipped only after the position update.
    if (!block) break;
    control.position_ms.store(elapsed_ms(start, clock.now()));
    if (block->empty()) continue;

    samples.resize(block->size());
    std::transform(block->begin(), block->end(), samples.begin(),
                   [](float x) { return float_to_i32(x, kScale2Pow31); });
    std::vector<std::int32_t> out = chain.process(samples);
    if (out.empty()) continue;
    // A failed send is taken as an end of playback, not as an error.
    if (!chain.send(*sender, std::move(out)).ok()) return ok();
    if (report) report->sounded();
  }

  chain.flush_into(*sender);
  if (chain.sent_frames() == 0) return fail(std::string(kNoAudioDecoded));
  // Reported again after the flush, so a file whose only audio came out of the flush still counts
  // as sounded.
  if (report) report->sounded();
  const std::uint64_t d = control.duration_ms.load();
  log::out(native_line("Decode done — dropping sender for audio drain"));
  sender.reset();
  const Clock::time_point drain_start = clock.now();
  // With a length of 180000 ms, the position climbs to 180000 and stays there, and the wait ends
  // once elapsed time reaches 180000 + kDrainGraceMs counted from `start`, not from drain_start.
  while (!control.is_finished()) {
    std::uint64_t e = elapsed_ms(start, clock.now());
    if (d != 0) {
      control.position_ms.store(std::min(d, e));
      if (e >= d + kDrainGraceMs) break;
    } else {
      control.position_ms.store(e);
      if (clock.now() - drain_start > kNativeUnknownLengthDrain) break;
    }
    clock.sleep_for(kDrainPoll);
  }
  log::out(native_line("Playback complete"));
  return ok();
}

}  // namespace

Result<void> decode_local_native(MfDecoder decoder, std::uint32_t source_rate, std::uint16_t channels,
                                 std::uint32_t output_rate, double cents,
                                 std::shared_ptr<PlaybackControl> control, ChunkSender sender, Clock& clock,
                                 DecodeStartReport* report, SourceReads* reads) {
  std::optional<ChunkSender> held(std::move(sender));
  Result<void> result =
      run_native(decoder, source_rate, channels, output_rate, cents, *control, held, clock, report, reads);
  // Dropped here too, because run_native returns early on a chain failure, a finished control or a
  // failed send with the sender still held.
  held.reset();
  control->finish();
  return result;
}

}  // namespace lumirel
