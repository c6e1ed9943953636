#pragma once
// Handing memory the process has freed back to the system.

namespace lumirel {

// Gives the free pages of every malloc arena back to the system (they stay reserved, so
// later allocations cost a page fault each, no more). For after a playback has ended:
// its decoder, converter and buffers were freed by its threads, whose arenas would
// otherwise keep the pages resident for as long as the window stays open.
void return_freed_memory();

}  // namespace lumirel
