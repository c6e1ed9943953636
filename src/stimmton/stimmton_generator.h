#pragma once
// The body of the thread "Stimmton": sends the tuning tone into an output queue until
// its fade-out after the stop flag is complete, or until the queue is closed.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string_view>

#include "audio/output_queue.h"

namespace lumirel {

inline constexpr std::string_view kStimmtonFadeOutComplete = "[Stimmton] Fade-out complete";

// Blocks in each send while the queue is full. Reads `stop_flag` once per block. A
// failed send (the output thread has ended) ends it at once and quietly; a complete
// fade-out prints kStimmtonFadeOutComplete. The sending end is dropped on return.
void run_stimmton_generator(ChunkSender sender, std::shared_ptr<std::atomic<bool>> stop_flag,
                            double hz, std::uint32_t sample_rate) noexcept;

}  // namespace lumirel
