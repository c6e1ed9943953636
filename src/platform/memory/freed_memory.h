#pragma once
// Handing memory the process has freed back to the system.

namespace lumirel {

// Fixes the allocator's thresholds for mapping large blocks apart (256 KiB) and for
// returning the free top of an arena (1 MiB). Call once at the start of main, before any
// thread. Left to itself glibc raises both to the largest mapped block freed so far (up
// to 32 MiB and twice that): later large buffers then come from the arenas, and every
// thread arena keeps that much of its top resident, which return_freed_memory() cannot
// give back. With many short-lived playback threads the process grew by that, cycle
// after cycle.
void keep_freed_memory_returnable();

// Gives the free pages of every malloc arena back to the system (they stay reserved, so
// later allocations cost a page fault each, no more). For after a playback has ended:
// its decoder, converter and buffers were freed by its threads, whose arenas would
// otherwise keep the pages resident for as long as the window stays open.
void return_freed_memory();

}  // namespace lumirel
