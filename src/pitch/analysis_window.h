#pragma once
// The stretch of a file the analyzer listens to: up to max_seconds of mono samples,
// from the middle of the file when its length is stated, else from its start.

#include <cstdint>
#include <string>
#include <vector>

#include "common/result.h"

namespace lumirel {

struct AnalysisWindow {
  std::uint32_t sample_rate = 0;
  std::vector<float> samples;  // one value per frame: the mean of its channels
  // Where decoding began, in frames from the file's start: 0, or the seek's landing.
  std::uint64_t first_decoded_frame = 0;
};

enum class WindowRead {
  // Jump to the window with an exact seek where the codec yields the very same
  // samples that way (FLAC); decode through from the start otherwise.
  seek_when_exact,
  // Always decode from the start, dropping what lies before the window.
  from_start,
};

// Fails with "Cannot open file: {e}", "Probe error: {e}", "No track",
// "Decoder error: {e}" or "Decode error: {e}". A failed packet read ends the window
// early without failing. Blocks for the decoding; runs on the caller's thread.
Result<AnalysisWindow> read_analysis_window(const std::string& path, double max_seconds,
                                            WindowRead how = WindowRead::seek_when_exact);

}  // namespace lumirel
