/*
 * Each pass fills one stereo block, passing the current stop flag, then sends it. A failed send
 * returns with no message. A block the tone marks as last prints the completion line after it has
 * been sent.
 */
#include "stimmton/stimmton_generator.h"

#include <exception>
#include <string>

#include "common/log.h"
#include "stimmton/stimmton_tone.h"

namespace lumirel {

void run_stimmton_generator(ChunkSender sender, std::shared_ptr<std::atomic<bool>> stop_flag,
                            double hz, std::uint32_t sample_rate) noexcept {
  try {
    StimmtonTone tone(hz, sample_rate);
    for (;;) {
      AudioChunk chunk;
      chunk.channels = 2;
      const bool last = tone.fill_block(stop_flag->load(), chunk.samples);
      if (!sender.send(std::move(chunk)).ok()) return;
      if (last) {
        log::out(kStimmtonFadeOutComplete);
        return;
      }
    }
  } catch (const std::exception& e) {
    // Only allocation can throw here; the tone then just ends.
    log::err(std::string("[Stimmton] Tone thread failed: ") + e.what());
  }
}

}  // namespace lumirel
