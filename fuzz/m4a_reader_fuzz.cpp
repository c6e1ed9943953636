// The m4a/aac reader, which opens files by path: each input goes through a temporary
// file named .m4a, then the reader opens it and hands out its blocks.
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "audio/mf_decoder.h"
#include "fuzz_targets.h"

namespace lumirel::fuzz {

namespace {

// One file per process, rewritten for every input and removed at exit.
const std::string& input_file() {
  static const std::string path = [] {
    const char* dir = std::getenv("TMPDIR");
    std::string pattern = std::string(dir && *dir ? dir : "/tmp") + "/lumirel-fuzz-XXXXXX.m4a";
    const int fd = ::mkstemps(pattern.data(), 4);
    if (fd < 0) broken("cannot make the temporary input file");
    ::close(fd);
    std::atexit([] { std::remove(input_file().c_str()); });
    return pattern;
  }();
  return path;
}

constexpr int kMaxBlocks = 256;

}  // namespace

int m4a_reader(const std::uint8_t* data, std::size_t size) {
  const std::string& path = input_file();
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) broken("cannot write the temporary input file");
  const bool written = std::fwrite(data, 1, size, f) == size;
  std::fclose(f);
  if (!written) broken("cannot write the temporary input file");

  Result<MfDecoder> decoder = open_mf_decoder(path);
  if (!decoder.ok()) return 0;
  LUMIREL_FUZZ_CHECK(decoder->sample_rate >= 1000 && decoder->sample_rate <= 768000);
  for (int blocks = 0; blocks < kMaxBlocks; ++blocks) {
    std::optional<std::vector<float>> block = read_mf_samples(*decoder);
    if (!block) {
      if (decoder->eof) break;
      continue;
    }
    LUMIREL_FUZZ_CHECK(decoder->channels == 0 || block->size() % decoder->channels == 0);
  }
  return 0;
}

}  // namespace lumirel::fuzz
