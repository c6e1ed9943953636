// Developer driver: analyses one audio file the way the analysis command does (lossy
// formats refused, m4a and aac through the native reader, everything else 10 seconds
// from the middle of the file) and prints the answer's JSON text on standard output,
// or the failure text on standard error with exit status 1. The system's own lines
// come first. With --max-seconds the analyzer's file path runs with that window.
//
//   analyze_file PATH [--max-seconds S]

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "local/local_analysis.h"
#include "pitch/analyzer.h"

int main(int argc, char** argv) {
  std::string path;
  std::optional<double> max_seconds;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--max-seconds" && i + 1 < argc) {
      char* end = nullptr;
      max_seconds = std::strtod(argv[++i], &end);
      if (end == argv[i] || *end != '\0') {
        std::fprintf(stderr, "not a number: %s\n", argv[i]);
        return 2;
      }
    } else if (path.empty() && arg.rfind("--", 0) != 0) {
      path = arg;
    } else {
      path.clear();
      break;
    }
  }
  if (path.empty()) {
    std::fprintf(stderr, "usage: analyze_file PATH [--max-seconds S]\n");
    return 2;
  }
  lumirel::Result<lumirel::PitchAnalysis> analysis = max_seconds
                                                         ? lumirel::analyze_audio_file(path, *max_seconds)
                                                         : lumirel::analyze_local_file(path);
  if (!analysis.ok()) {
    std::fprintf(stderr, "%s\n", analysis.error().c_str());
    return 1;
  }
  std::printf("%s\n", lumirel::pitch_analysis_to_json(std::move(analysis).value()).c_str());
  return 0;
}
