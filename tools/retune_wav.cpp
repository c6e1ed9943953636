// Runs an audio file through the playback chain the decode threads use and writes the
// result as a 32-bit stereo WAV, for listening to it and for timing it against other
// tools on the same file:
//
//   retune_wav IN OUT.wav [--cents C] [--rate HZ] [--schumann]
//
// Per decoded buffer: conversion to int32, the pitch shift by C cents (default 13.3),
// mono widened to stereo (more channels folded down), conversion to HZ (default
// 192000) when the rates differ, and the Schumann pulses with --schumann. At the end the
// shifter and then the converter are flushed through the rest of the chain. The
// components' lines go to standard error. Exit status 0 on success, 1 on a failure, 2 on
// bad usage.
//
// Each block is written as soon as it leaves the chain and the input is read packet by
// packet, so the memory used does not grow with the file's length. The header's sizes
// are filled in at the end by seeking back; OUT that cannot seek (a pipe, /dev/stdout)
// gets the largest sizes the header holds, which readers take as reaching to its end.

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "audio/audio_decoder.h"
#include "audio/file_byte_source.h"
#include "audio/sample_conversion.h"
#include "audio/sinc_resampler.h"
#include "common/log.h"
#include "pitch/pitch_shifter.h"
#include "schumann/schumann_generator.h"
#include "schumann/schumann_switch.h"

namespace {

using namespace lumirel;

class StderrSink : public log::Sink {
 public:
  void write(log::Stream, std::string_view line) override { std::cerr << line << '\n'; }
};

// A 32-bit PCM stereo WAV whose sizes are filled in when it is closed, or given as the
// largest when the file cannot seek back.
class WavWriter {
 public:
  static std::optional<WavWriter> open(const std::filesystem::path& path, std::uint32_t rate) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return std::nullopt;
    WavWriter w(f, rate, std::fseek(f, 0, SEEK_CUR) == 0);
    if (!w.header(w.seekable_ ? 0 : UINT64_MAX)) return std::nullopt;
    return w;
  }
  WavWriter(WavWriter&& other) noexcept
      : file_(other.file_), rate_(other.rate_), seekable_(other.seekable_), bytes_(other.bytes_) {
    other.file_ = nullptr;
  }
  WavWriter& operator=(WavWriter&&) = delete;
  ~WavWriter() {
    if (file_) std::fclose(file_);
  }

  bool write(std::span<const std::int32_t> samples) {
    // The chain can hand out an empty block, whose data() may be null: fwrite must not see it.
    if (samples.empty()) return true;
    bytes_ += samples.size_bytes();
    return std::fwrite(samples.data(), 1, samples.size_bytes(), file_) == samples.size_bytes();
  }
  bool close() {
    bool ok = !seekable_ || (std::fseek(file_, 0, SEEK_SET) == 0 && header(bytes_));
    ok = std::fclose(file_) == 0 && ok;
    file_ = nullptr;
    return ok;
  }

 private:
  WavWriter(std::FILE* f, std::uint32_t rate, bool seekable) : file_(f), rate_(rate), seekable_(seekable) {}
  bool header(std::uint64_t data_bytes) {
    const auto put32 = [](std::uint8_t* p, std::uint32_t v) {
      for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
    };
    std::uint8_t h[44] = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ',
                          16, 0, 0, 0, 1, 0, 2, 0};
    const auto data = static_cast<std::uint32_t>(std::min<std::uint64_t>(data_bytes, 0xFFFFFFD3u));
    put32(h + 4, 36 + data);
    put32(h + 24, rate_);
    put32(h + 28, rate_ * 8);  // bytes per second: 2 channels × 4 bytes
    h[32] = 8;                 // block align
    h[34] = 32;                // bits per sample
    std::memcpy(h + 36, "data", 4);
    put32(h + 40, data);
    return std::fwrite(h, 1, sizeof h, file_) == sizeof h;
  }

  std::FILE* file_;
  std::uint32_t rate_;
  bool seekable_;
  std::uint64_t bytes_ = 0;
};

struct Options {
  std::filesystem::path in, out;
  double cents = 13.3;
  std::uint32_t rate = 192000;
  bool schumann = false;
};

std::optional<Options> parse(int argc, char** argv) {
  Options o;
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (a == "--cents" && i + 1 < argc) {
      o.cents = std::stod(argv[++i]);
    } else if (a == "--rate" && i + 1 < argc) {
      o.rate = static_cast<std::uint32_t>(std::stoul(argv[++i]));
    } else if (a == "--schumann") {
      o.schumann = true;
    } else if (!a.empty() && a[0] == '-') {
      return std::nullopt;
    } else {
      positional.emplace_back(a);
    }
  }
  if (positional.size() != 2 || o.rate == 0) return std::nullopt;
  o.in = positional[0];
  o.out = positional[1];
  return o;
}

int fail_with(const std::string& text) {
  std::cerr << text << '\n';
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  log::set_sink(std::make_shared<StderrSink>());
  std::optional<Options> options;
  try {
    options = parse(argc, argv);
  } catch (const std::exception&) {
    options.reset();
  }
  if (!options) {
    std::cerr << "usage: retune_wav IN OUT.wav [--cents C] [--rate HZ] [--schumann]\n";
    return 2;
  }
  if (options->schumann && !is_schumann_enabled()) flip_schumann_enabled();

  auto file = FileByteSource::open(options->in);
  if (!file) return fail_with(file.error());
  auto stream = MediaSourceStream::create(std::move(file).value());
  if (!stream) return fail_with(stream.error());
  std::string extension = options->in.extension().string();
  if (!extension.empty()) extension.erase(0, 1);
  auto decoder = open_audio_decoder(std::move(stream).value(), extension);
  if (!decoder) return fail_with(decoder.error());

  auto shifter = create_pitch_shifter(options->cents, decoder->channels, decoder->sample_rate);
  if (!shifter) return fail_with(shifter.error());
  std::optional<Resampler> resampler;
  if (decoder->sample_rate != options->rate) {
    auto r = create_resampler(decoder->sample_rate, options->rate, 2);
    if (!r) return fail_with(r.error());
    resampler.emplace(std::move(r).value());
  }
  SchumannGenerator pulses = create_schumann_generator(options->rate, 2, compute_day_of_year());
  auto writer = WavWriter::open(options->out, options->rate);
  if (!writer) return fail_with("cannot write " + options->out.string());

  const auto roles = decoder->channel_roles;
  const std::size_t channels = decoder->channels;
  std::vector<std::int32_t> resampled;
  // Everything after the shifter: widen or fold to stereo, convert the rate, add pulses.
  const auto finish_block = [&](std::vector<std::int32_t> shifted, bool last) {
    std::vector<std::int32_t> stereo = channels == 1   ? duplicate_mono_to_stereo(shifted)
                                       : channels == 2 ? std::move(shifted)
                                                       : downmix_to_stereo(shifted, roles);
    std::vector<std::int32_t>* block = &stereo;
    if (resampler) {
      resampled.clear();
      resampler->process(stereo, resampled);
      if (last) resampler->flush(resampled);
      block = &resampled;
    }
    mix_schumann_pulses(pulses, *block);
    return writer->write(*block);
  };

  for (;;) {
    auto got = decoder->read_packet();
    if (!got) return fail_with(got.error());
    const bool end = !*got;
    if (end) {
      if (auto sent = decoder->send_end_of_stream(); !sent) return fail_with(sent.error());
    } else if (auto sent = decoder->send_packet(); !sent) {
      return fail_with(sent.error());
    }
    for (;;) {
      auto buffer = decoder->receive_buffer();
      if (!buffer) return fail_with(buffer.error());
      if (!*buffer) break;
      auto samples = convert_buffer_to_i32(**buffer);
      if (!samples) return fail_with(samples.error());
      if (!finish_block(shift_pitch(*shifter, *samples), false))
        return fail_with("cannot write " + options->out.string());
    }
    if (end) break;
  }
  if (!finish_block(flush_pitch_shifter(*shifter), true) || !writer->close())
    return fail_with("cannot write " + options->out.string());
  return 0;
}
