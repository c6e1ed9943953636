#pragma once
// The concert pitch of one file of the local folder, for the analysis command.

#include <chrono>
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

// How long one open, read or seek of the file may take before the analysis gives up on
// the file: a share whose server has gone, a disk that retries. Twice the bound of a
// play's first block: a disk that spins up takes a few seconds, and a file left
// unanalysed plays at its own pitch.
inline constexpr std::chrono::milliseconds kLocalAnalysisReadWait{10000};

// "Die Datei antwortet nicht: ein Lesen wartet seit 10 s" for the bound given.
std::string local_analysis_not_answering_text(std::chrono::milliseconds read_wait);

// analyze_local_file on a thread of its own, waited for here as long as none of its
// opens, reads or seeks of the file lasts `read_wait`; then it fails with
// local_analysis_not_answering_text and the thread is left in its read, to end by
// itself once the read returns. Nothing else bounds the analysis.
Result<PitchAnalysis> analyze_local_file_within(const std::string& path, std::chrono::milliseconds read_wait);

}  // namespace lumirel
