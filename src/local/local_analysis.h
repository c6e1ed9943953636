#pragma once
// The concert pitch of one file of the local folder, for the analysis command.

#include <string>

#include "common/result.h"
#include "pitch/analyzer.h"

namespace lumirel {

// How much of a file is analysed.
inline constexpr double kLocalAnalysisSeconds = 10.0;

// Refuses mp3, ogg and opus with the lossy-format text (the extension as written),
// reads m4a and aac through the native reader from their start, and everything else
// through the analyzer's own file path (the middle of a file of known length). Blocks
// for the decoding and the analysis; any thread, several at once.
Result<PitchAnalysis> analyze_local_file(const std::string& path);

}  // namespace lumirel
