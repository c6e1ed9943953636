// Developer driver: analyses one audio file the way the analysis command does (10
// seconds from the middle of the file) and prints the answer's JSON text on standard
// output, or the failure text on standard error with exit status 1. The analyzer's
// own progress lines come first.
//
//   analyze_file PATH [--max-seconds S]

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "pitch/analyzer.h"

int main(int argc, char** argv) {
  std::string path;
  double max_seconds = 10.0;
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
  lumirel::Result<lumirel::PitchAnalysis> analysis = lumirel::analyze_audio_file(path, max_seconds);
  if (!analysis.ok()) {
    std::fprintf(stderr, "%s\n", analysis.error().c_str());
    return 1;
  }
  std::printf("%s\n", lumirel::pitch_analysis_to_json(std::move(analysis).value()).c_str());
  return 0;
}
