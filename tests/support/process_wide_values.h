#pragma once
// The program's process-wide values (NOW_PLAYING, SCHUMANN_ENABLED, SCHUMANN_CURRENT_HZ),
// put back as they are at start, and the output threads that earlier tests left to end
// by themselves (left_output_count(), which every new output waits on and says so)
// waited for. Every test executable's main does it before each test (test_main.cpp), so
// no test sees what another one left, whatever their order and however many of them one
// process runs.

namespace lumirel::testing_support {

void reset_process_wide_values();

}  // namespace lumirel::testing_support
