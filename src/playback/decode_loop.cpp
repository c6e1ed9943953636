#include "playback/decode_loop.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <utility>

#include "audio/frame_time.h"
#include "audio/sample_conversion.h"
#include "common/log.h"
#include "playback/playback_chain.h"

namespace lumirel {

namespace {

using std::chrono::milliseconds;

class FileLoop {
 public:
  FileLoop(DecoderHandle& decoder, PlaybackControl& control, const DecodeLoopTexts& texts, Clock& clock)
      : decoder_(decoder), control_(control), texts_(texts), clock_(clock) {}

  Result<void> run(std::optional<ChunkSender>& sender, const DecodeLoopParams& params) {
    const std::uint32_t rate = decoder_.sample_rate;
    output_rate_ = params.output_rate;
    start_report_ = params.start_report;
    source_reads_ = params.source_reads;
    if (decoder_.n_frames && rate != 0) control_.duration_ms.store(frames_to_ms(*decoder_.n_frames, rate));
    log::out(decoding_line(texts_, rate, decoder_.channels, control_.duration_ms.load(), params.output_rate));

    ChainSetup setup{params.cents, decoder_.channels, rate, params.output_rate, params.day_of_year,
                     texts_.tag, decoder_.channel_roles};
    Result<PlaybackChain> made = PlaybackChain::create(setup);
    if (!made.ok()) return fail(std::move(made).error());
    PlaybackChain& chain = made.value();
    start_ = clock_.now();

    while (true) {
      if (control_.is_finished()) return ok();
      seek_if_asked(rate, chain);

      Result<bool> packet = read_packet();
      if (!packet.ok()) {
        log::err(std::string(texts_.tag) + " Packet: " + packet.error());
        // A stop reaches a download's reader as a failed read: no failure of the track.
        if (control_.is_finished()) return ok();
        return after_failure(chain, sender, "Packet: " + std::move(packet).error());
      }
      if (!*packet) break;
      // Within the stated length: the clock runs on while a download stalls, though
      // nothing plays meanwhile, and the next packet would read as beyond the end.
      const std::uint64_t e = elapsed_ms(start_, clock_.now());
      const std::uint64_t d = control_.duration_ms.load();
      control_.position_ms.store(d != 0 ? std::min(d, e) : e);

      Result<void> sent = decoder_.send_packet();
      if (!sent.ok()) return after_failure(chain, sender, "Decode: " + std::move(sent).error());
      Result<bool> forwarded = forward_decoded(chain, *sender, /*at_end=*/false);
      if (!forwarded.ok()) return after_failure(chain, sender, std::move(forwarded).error());
      if (!*forwarded) return ok();  // the output has gone
    }

    // The decoder may still hold the last frames; let them out before the tails.
    if (decoder_.send_end_of_stream().ok()) (void)forward_decoded(chain, *sender, /*at_end=*/true);
    chain.flush_into(*sender);
    note_sent(chain);
    // Nothing to drain and nothing to wait for: a stream that holds no audio at all. A
    // seek to the end sends nothing either, and is the end.
    if (chain.sent_frames() == 0 && !seeked_) return fail(std::string(kNoAudioDecoded));

    const std::uint64_t d = control_.duration_ms.load();
    log::out(std::string(texts_.tag) + " Decode done — dropping sender for audio drain");
    sender.reset();
    drain_wait(d);
    log::out(std::string(texts_.tag) + " Playback complete");
    return ok();
  }

 private:
  Result<bool> read_packet() {
    SourceReads::Reading reading(source_reads_);
    return decoder_.read_packet();
  }

  // Lets the position follow the clock up to `end_ms`, until the clock has passed it by
  // the grace (the output meanwhile plays what it holds) or a stop comes.
  void drain_wait(std::uint64_t end_ms) {
    while (!control_.is_finished()) {
      std::uint64_t e = elapsed_ms(start_, clock_.now());
      control_.position_ms.store(std::min(end_ms, e));
      if (e >= saturating_add(end_ms, kDrainGraceMs)) break;
      clock_.sleep_for(kDrainPoll);
    }
  }

  // A failure of the source. Before any audio it ends the playback at once; after some,
  // what was decoded goes out (the tails included) and plays to its end first, as at
  // the end of the file: the page must not move on while the rest still sounds.
  Result<void> after_failure(PlaybackChain& chain, std::optional<ChunkSender>& sender, std::string text) {
    if (chain.sent_frames() == 0) return fail(std::move(text));
    chain.flush_into(*sender);
    sender.reset();
    // Where the sent audio ends on the position's clock: from the last seek's position,
    // the frames sent since; never beyond a stated length.
    std::uint64_t end_ms =
        saturating_add(base_ms_, frames_to_ms(chain.sent_frames() - frames_at_base_, output_rate_));
    if (const std::uint64_t d = control_.duration_ms.load(); d != 0) end_ms = std::min(end_ms, d);
    drain_wait(end_ms);
    return fail(std::move(text));
  }

  void note_sent(const PlaybackChain& chain) {
    if (start_report_ && chain.sent_frames() != 0) {
      start_report_->sounded();
      start_report_ = nullptr;
    }
  }

  void seek_if_asked(std::uint32_t rate, const PlaybackChain& chain) {
    std::uint64_t s = control_.take_seek_request();
    if (s == 0) return;
    // A request beyond the stated end is the end; without one, the bound keeps the
    // position within what the clock and the frame counts can hold.
    s = std::min(s, kMaxSeekMs);
    if (const std::uint64_t d = control_.duration_ms.load(); d != 0) s = std::min(s, d);
    Result<std::uint64_t> reached = [&] {
      SourceReads::Reading reading(source_reads_);
      return decoder_.seek(s);
    }();
    if (!reached.ok()) return;  // the request is used up; position and clock stay
    std::uint64_t position = rate ? std::min(frames_to_ms(*reached, rate), s) : 0;
    control_.position_ms.store(position);
    start_ = clock_.now() - milliseconds(static_cast<milliseconds::rep>(position));
    seeked_ = true;
    base_ms_ = position;
    frames_at_base_ = chain.sent_frames();
  }

  // Every buffer the decoder has ready, through the chain into the queue. false: a send
  // failed (ignored at the end, where the sequence goes on).
  Result<bool> forward_decoded(PlaybackChain& chain, ChunkSender& sender, bool at_end) {
    while (true) {
      Result<std::optional<SampleBufferView>> buffer = decoder_.receive_buffer();
      if (!buffer.ok()) {
        if (at_end) return true;
        return fail("Decode: " + std::move(buffer).error());
      }
      if (!*buffer) return true;
      const SampleBufferView& view = **buffer;
      Result<std::vector<std::int32_t>> samples = convert_buffer_to_i32(view);
      if (!samples.ok()) {
        if (at_end) return true;
        return fail(std::move(samples).error());
      }
      if (samples->empty()) continue;
      Result<std::vector<std::int32_t>> block =
          chain.process(std::move(samples).value(), BufferFormat{view.channels, view.sample_rate, view.roles});
      if (!block.ok()) {
        if (at_end) return true;
        return fail("Decode: " + std::move(block).error());
      }
      if (block->empty()) continue;
      if (!chain.send(sender, std::move(block).value()).ok()) {
        if (!at_end) return false;
        continue;
      }
      note_sent(chain);
    }
  }

  DecoderHandle& decoder_;
  PlaybackControl& control_;
  const DecodeLoopTexts& texts_;
  Clock& clock_;
  Clock::time_point start_{};
  std::uint32_t output_rate_ = 0;
  DecodeStartReport* start_report_ = nullptr;
  SourceReads* source_reads_ = nullptr;
  bool seeked_ = false;
  // The position of the last seek (0 before one) and the frames sent until then.
  std::uint64_t base_ms_ = 0;
  std::uint64_t frames_at_base_ = 0;
};

}  // namespace

std::uint64_t elapsed_ms(Clock::time_point since, Clock::time_point now) noexcept {
  if (now <= since) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<milliseconds>(now - since).count());
}

std::string decoding_line(const DecodeLoopTexts& texts, std::uint32_t rate, std::uint16_t channels,
                          std::uint64_t duration_ms, std::uint32_t output_rate) {
  std::string line = std::string(texts.tag) + " Decoding: " + std::to_string(rate) + "Hz, " +
                     std::to_string(channels);
  if (texts.duration_style == DurationStyle::seconds) {
    char seconds[64];
    std::snprintf(seconds, sizeof seconds, "%.1f", static_cast<double>(duration_ms) / 1000.0);
    line += "ch, " + std::string(seconds) + "s";
  } else {
    line += " ch, " + std::to_string(duration_ms) + "ms";
  }
  if (output_rate != rate) line += " → " + std::to_string(output_rate) + "Hz";
  return line;
}

Result<void> run_decode_loop(DecoderHandle& decoder, ChunkSender sender, PlaybackControl& control,
                             const DecodeLoopParams& params, const DecodeLoopTexts& texts, Clock& clock) {
  std::optional<ChunkSender> held(std::move(sender));
  Result<void> result = FileLoop(decoder, control, texts, clock).run(held, params);
  // The output drains and releases the device once the sending end is gone; only then
  // does the playback read as over.
  held.reset();
  control.finish();
  return result;
}

}  // namespace lumirel
