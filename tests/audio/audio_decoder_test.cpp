/*
 * Tests open_file_decoder and DecoderHandle against files made in a temporary directory: WAVs from
 * a test writer, and other formats re-encoded or generated with FFmpeg. Decoded samples arrive as
 * 32-bit integers and are compared exactly with what the writer stored (expected_i32), so scaling,
 * sign and bit depth all show. Every decode loop follows one pattern: read_packet, then
 * send_packet, then receive_buffer until it yields nothing. Further tests cover opening failures
 * and their texts, rate limits, peak memory, stderr output, playlist data, per-buffer formats and
 * seeking. Each FFmpeg run is asserted to succeed before its output is used.
 */
#include "audio/audio_decoder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <atomic>
#include <random>
#include <thread>

#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include "audio/decoder_test_support.h"
#include "common/sample_convert.h"
#include "support/audio_fixtures.h"
#include "support/hostile_fixtures.h"
#include "support/temp_dir.h"

namespace lumirel {
namespace {

using testing_support::decode_rest;
using testing_support::open_file_decoder;
using testing_support::PcmBuffer;
using testing_support::TempDir;
using testing_support::WavFormat;

// Full-scale corners, a few ordinary values and a seeded noise tail, so each format's
// scaling and sign handling shows.
PcmBuffer corner_pcm(std::uint16_t channels, std::size_t frames = 4410) {
  PcmBuffer pcm;
  pcm.channels = channels;
  pcm.samples = {1.0f, -1.0f, 0.5f, -0.5f, 0.25f, 0.0f};
  // A fixed seed makes the noise identical on every run, so a failure always names the same sample
  // index.
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> noise(-0.9f, 0.9f);
  while (pcm.samples.size() < frames * channels) pcm.samples.push_back(noise(rng));
  // The loop never overshoots, so the resize only matters when fewer than six samples are wanted:
  // 1 channel and 4 frames keeps the first four corner values.
  pcm.samples.resize(frames * channels);
  return pcm;
}

// What the WAV writer stores, seen as full-scale 32-bit samples.
std::int32_t expected_i32(float x, WavFormat format) {
  switch (format) {
    // Rounds to ±32767, then moves the value into the top 16 bits: 1.0 gives 32767 × 65536 =
    // 2147418112.
    case WavFormat::s16: return static_cast<std::int32_t>(std::lround(x * 32767.0)) * 65536;
    // ±8388607 × 256 puts the 24-bit value in the top 24 bits, the left justification the s24
    // row's name refers to.
    case WavFormat::s24: return static_cast<std::int32_t>(std::lround(x * 8388607.0)) * 256;
    // Rounded in 64 bits; for 1.0 the result, 2147483647, still fits an int32.
    case WavFormat::s32: return static_cast<std::int32_t>(std::llround(x * 2147483647.0));
    // Float files are expected to match the library's float_to_i32 at the kScale2Pow31 scale, not
    // a rounding written here.
    case WavFormat::f32: return float_to_i32(x, kScale2Pow31);
    case WavFormat::u8: break;
  }
  return 0;
}

TEST(OpenAudioDecoder, DecodesEachSampleFormatExactly) {
  TempDir dir;
  struct Row {
    std::string name;
    WavFormat format;
    std::string file;
    std::string ffmpeg_args;  // re-encode the WAV; empty keeps the WAV
  };
  const std::vector<Row> rows{
      {"wav s16", WavFormat::s16, "a.wav", ""},
      {"wav s24 arrives left-justified", WavFormat::s24, "b.wav", ""},
      {"wav s32", WavFormat::s32, "c.wav", ""},
      {"wav f32", WavFormat::f32, "d.wav", ""},
      {"flac 16-bit", WavFormat::s16, "e.flac", "-c:a flac"},
      {"flac 24-bit", WavFormat::s24, "f.flac", "-c:a flac"},
      {"aiff 16-bit", WavFormat::s16, "g.aiff", "-c:a pcm_s16be"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    PcmBuffer pcm = corner_pcm(2);
    auto wav = dir.file(r.file + ".wav");
    testing_support::write_wav(wav, pcm, r.format);
    auto path = wav;
    // Re-encoded rows decode the new file; the WAV only feeds FFmpeg. FLAC and big-endian 16-bit
    // PCM are lossless, so the same exact expectations hold.
    if (!r.ffmpeg_args.empty()) {
      path = dir.file(r.file);
      ASSERT_TRUE(testing_support::run_ffmpeg("-i " + wav.string() + " " + r.ffmpeg_args + " " + path.string()));
    }
    // The hint is the extension without its dot, for example "flac" from "e.flac".
    Result<DecoderHandle> handle = open_file_decoder(path, path.extension().string().substr(1));
    ASSERT_TRUE(handle.ok()) << handle.error();
    EXPECT_EQ(handle->sample_rate, 44100u);
    EXPECT_EQ(handle->channels, 2u);
    ASSERT_TRUE(handle->n_frames.has_value());
    EXPECT_EQ(*handle->n_frames, pcm.frames());
    std::vector<std::int32_t> got = decode_rest(*handle);
    // Samples are interleaved: 4410 frames × 2 channels = 8820 values.
    ASSERT_EQ(got.size(), pcm.samples.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      ASSERT_EQ(got[i], expected_i32(pcm.samples[i], r.format)) << "sample " << i;
    }
  }
}

TEST(OpenAudioDecoder, FormatsOutsideTheTableFailConversion) {
  TempDir dir;
  PcmBuffer pcm = corner_pcm(1, 1000);
  testing_support::write_wav(dir.file("u8.wav"), pcm, WavFormat::u8);
  testing_support::write_wav(dir.file("f.wav"), pcm, WavFormat::f32);
  // The 64-bit float file is made by FFmpeg from the f32 one; the WavFormat values shown stop at
  // f32.
  ASSERT_TRUE(testing_support::run_ffmpeg("-i " + dir.file("f.wav").string() + " -c:a pcm_f64le " +
                                          dir.file("f64.wav").string()));
  for (const char* name : {"u8.wav", "f64.wav"}) {
    SCOPED_TRACE(name);
    Result<DecoderHandle> handle = open_file_decoder(dir.file(name), "wav");
    ASSERT_TRUE(handle.ok()) << handle.error();
    // These files open and decode. One packet is pushed through to get one buffer, and only the
    // conversion of that buffer must refuse the format.
    Result<bool> got = handle->read_packet();
    ASSERT_TRUE(got.ok() && got.value());
    ASSERT_TRUE(handle->send_packet().ok());
    Result<std::optional<SampleBufferView>> buf = handle->receive_buffer();
    ASSERT_TRUE(buf.ok() && buf->has_value());
    Result<std::vector<std::int32_t>> out = convert_buffer_to_i32(**buf);
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error(), "Unsupported sample format");
  }
}

TEST(OpenAudioDecoder, CoverArtStreamIsSkipped) {
  TempDir dir;
  PcmBuffer pcm = corner_pcm(2, 44100);
  testing_support::write_wav(dir.file("plain.wav"), pcm, WavFormat::s16);
  ASSERT_TRUE(testing_support::run_ffmpeg("-f lavfi -i color=c=red:s=16x16 -frames:v 1 " +
                                          dir.file("cover.png").string()));
  // The PNG is mapped as a second stream with the attached_pic disposition, so the FLAC holds the
  // audio plus a picture stream.
  ASSERT_TRUE(testing_support::run_ffmpeg(
      "-i " + dir.file("plain.wav").string() + " -i " + dir.file("cover.png").string() +
      " -map 0:a -map 1:v -c:a flac -c:v png -disposition:v attached_pic " +
      dir.file("art.flac").string()));
  Result<DecoderHandle> handle = open_file_decoder(dir.file("art.flac"), "flac");
  ASSERT_TRUE(handle.ok()) << handle.error();
  std::vector<std::int32_t> got = decode_rest(*handle);
  // Exactly the audio comes back, 44100 frames × 2 channels, with nothing from the picture stream.
  ASSERT_EQ(got.size(), pcm.samples.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    ASSERT_EQ(got[i], expected_i32(pcm.samples[i], WavFormat::s16)) << "sample " << i;
  }
}

TEST(OpenAudioDecoder, TheExtensionIsOnlyAHint) {
  TempDir dir;
  ASSERT_TRUE(testing_support::generate_audio(dir.file("tone.flac"), "0.5*sin(2*PI*440*t)", 0.5, 48000, 1,
                                              "-c:a flac"));
  // Wrong hints and an empty hint must still open the file by its content.
  for (const char* hint : {"flac", "mp3", "ogg", ""}) {
    SCOPED_TRACE(hint);
    Result<DecoderHandle> handle = open_file_decoder(dir.file("tone.flac"), hint);
    ASSERT_TRUE(handle.ok()) << handle.error();
    EXPECT_EQ(handle->sample_rate, 48000u);
    EXPECT_EQ(handle->channels, 1u);
    // 0.5 s at 48000 Hz mono = 24000 samples.
    EXPECT_EQ(decode_rest(*handle).size(), 24000u);
  }
}

TEST(OpenAudioDecoder, StatesTheLengthOnlyWhenTheContainerDoes) {
  TempDir dir;
  struct Row {
    std::string file;
    std::string args;
    bool stated;
  };
  // Ogg states a length. MP3 written without a Xing header (-write_xing 0) and raw ADTS AAC do
  // not.
  const std::vector<Row> rows{
      {"t.ogg", "-c:a libvorbis -q:a 3", true},
      {"t.mp3", "-c:a libmp3lame -b:a 128k -write_xing 0", false},
      {"t.aac", "-c:a aac -b:a 128k -f adts", false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.file);
    ASSERT_TRUE(testing_support::generate_audio(dir.file(r.file), "0.3*sin(2*PI*330*t)", 2.0, 44100, 2, r.args));
    Result<DecoderHandle> handle = open_file_decoder(dir.file(r.file), r.file.substr(2));
    ASSERT_TRUE(handle.ok()) << handle.error();
    EXPECT_EQ(handle->n_frames.has_value(), r.stated);
    if (r.stated) {
      // The stated length is the decoded length: the decoder's tail was drained.
      EXPECT_EQ(decode_rest(*handle).size() / 2, *handle->n_frames);
    } else {
      EXPECT_GT(decode_rest(*handle).size(), 0u);
    }
  }
}

TEST(OpenAudioDecoder, OpensCodecsBeyondTheUsualSet) {
  TempDir dir;
  const std::vector<std::pair<std::string, std::string>> rows{
      {"t.opus", "-c:a libopus -b:a 96k"},
      {"t.m4a", "-c:a alac"},
  };
  for (const auto& [file, args] : rows) {
    SCOPED_TRACE(file);
    ASSERT_TRUE(testing_support::generate_audio(dir.file(file), "0.3*sin(2*PI*330*t)", 1.0, 48000, 2, args));
    Result<DecoderHandle> handle = open_file_decoder(dir.file(file), file.substr(2));
    ASSERT_TRUE(handle.ok()) << handle.error();
    // More than 40000 of the 96000 samples in 1 s of 48 kHz stereo: a loose bound that does not
    // pin each codec's exact output length.
    EXPECT_GT(decode_rest(*handle).size(), 40000u);
  }
}

TEST(OpenAudioDecoder, OpeningFailuresCarryTheirTexts) {
  TempDir dir;
  { std::ofstream(dir.file("empty.flac")); }
  {
    // Beside the zero-length file, 5000 bytes of a fixed arithmetic pattern, each below 251, that
    // match no format's header.
    std::ofstream junk(dir.file("junk.flac"), std::ios::binary);
    for (int i = 0; i < 5000; ++i) junk.put(static_cast<char>(i * 7919 % 251));
  }
  // A video-only file, for the no-audio-track case.
  ASSERT_TRUE(testing_support::run_ffmpeg("-f lavfi -i color=c=blue:s=32x32:d=0.2 -c:v ffv1 " +
                                          dir.file("video.mkv").string()));
  struct Row {
    std::string file;
    std::string hint;
    std::string prefix;
  };
  // Without content it recognises, FFmpeg takes the name's word for it ("flac") and
  // opens a track that simply ends; so the unrecognisable cases go without a hint.
  const std::vector<Row> rows{
      {"empty.flac", "", "Failed to probe format: "},
      {"junk.flac", "", "Failed to probe format: "},
      {"video.mkv", "mkv", "No audio track found"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.file);
    Result<DecoderHandle> handle = open_file_decoder(dir.file(r.file), r.hint);
    ASSERT_FALSE(handle.ok());
    // rfind(prefix, 0) == 0 is a starts-with test; the text after the prefix is left free.
    EXPECT_EQ(handle.error().rfind(r.prefix, 0), 0u) << handle.error();
    EXPECT_GE(handle.error().size(), r.prefix.size());
  }
}

// FFmpeg reports damaged frames on its own log; none of that may reach our stderr.
TEST(OpenAudioDecoder, DamagedDataLeavesStandardErrorClean) {
  TempDir dir;
  ASSERT_TRUE(testing_support::generate_audio(dir.file("t.mp3"), "0.4*sin(2*PI*523*t)", 3.0, 44100, 2,
                                              "-c:a libmp3lame"));
  {
    // Overwrites one byte every 97 bytes from offset 8000 to 30000, 227 bytes in all. The first
    // 8000 bytes stay intact.
    std::fstream f(dir.file("t.mp3"), std::ios::in | std::ios::out | std::ios::binary);
    for (int at = 8000; at < 30000; at += 97) {
      f.seekp(at);
      f.put(static_cast<char>(at * 31));
    }
  }
  // stderr is flushed and descriptor 2 saved with dup, then pointed at a file. Anything written to
  // descriptor 2 while decoding, by this code or by a library, lands in that file.
  std::fflush(stderr);
  int saved = dup(2);
  FILE* capture = std::fopen(dir.file("stderr.txt").c_str(), "w");
  ASSERT_NE(capture, nullptr);
  dup2(fileno(capture), 2);
  {
    Result<DecoderHandle> handle = open_file_decoder(dir.file("t.mp3"), "mp3");
    // Any failing step just ends its loop; only what reached stderr is judged, not whether
    // decoding succeeded.
    if (handle.ok()) {
      while (true) {
        Result<bool> got = handle->read_packet();
        if (!got.ok() || !got.value()) break;
        (void)handle->send_packet();
        while (true) {
          auto buf = handle->receive_buffer();
          if (!buf.ok() || !*buf) break;
        }
      }
    }
  }
  // Flushed before descriptor 2 is restored, so buffered text is counted in the file instead of
  // reaching the terminal.
  std::fflush(stderr);
  dup2(saved, 2);
  close(saved);
  std::fclose(capture);
  EXPECT_EQ(std::filesystem::file_size(dir.file("stderr.txt")), 0u);
}

TEST(OpenAudioDecoder, MissingRateAndChannelsTakeTheDefaults) {
  struct Row {
    int stated_rate, stated_channels;
    std::uint32_t rate;
    std::uint16_t channels;
  };
  // Zero and negative stated values both give 44100 Hz and 2 channels; positive ones pass through
  // unchanged.
  for (const Row& r : std::vector<Row>{{0, 0, 44100, 2}, {-1, -1, 44100, 2}, {48000, 1, 48000, 1},
                                        {96000, 6, 96000, 6}}) {
    SCOPED_TRACE(r.stated_rate);
    EXPECT_EQ(stated_or_default_rate(r.stated_rate), r.rate);
    EXPECT_EQ(stated_or_default_channels(r.stated_channels), r.channels);
  }
}

TEST(OpenAudioDecoder, SurroundTrackReportsItsChannelRoles) {
  TempDir dir;
  ASSERT_TRUE(testing_support::generate_audio(dir.file("s.flac"), "0.1*sin(2*PI*200*t)", 0.2, 48000, 6,
                                              "-c:a flac -channel_layout 5.1"));
  Result<DecoderHandle> handle = open_file_decoder(dir.file("s.flac"), "flac");
  ASSERT_TRUE(handle.ok()) << handle.error();
  using R = ChannelRole;
  EXPECT_EQ(handle->channels, 6u);
  // The last two channels of the 5.1 layout report as left and right, so left and right each
  // appear twice.
  EXPECT_EQ(handle->channel_roles, (std::vector<ChannelRole>{R::left, R::right, R::centre, R::lfe, R::left, R::right}));
}

// The converter sizes its buffers by the ratio to the device rate: a stated rate of a few
// hertz once took gigabytes and minutes per block. Such rates fail the open; real ones open.
TEST(OpenAudioDecoder, RefusesRatesTheChainCannotServeAndOpensEveryRealOne) {
  // The bounds are inclusive, as the error text says: 999 and 768001 fail, while 1000 and 768000
  // open.
  TempDir dir;
  struct Row {
    std::uint32_t rate;
    bool opens;
  };
  for (const Row& r : std::vector<Row>{{1, false}, {10, false}, {999, false}, {1000, true}, {8000, true},
                                        {44100, true}, {384000, true}, {768000, true}, {768001, false},
                                        {4000000, false}}) {
    SCOPED_TRACE(r.rate);
    PcmBuffer pcm;
    pcm.sample_rate = r.rate;
    pcm.channels = 1;
    // 2000 mono samples of a constant 0.25 make a valid file at any rate; only the stated rate
    // varies between rows.
    pcm.samples.assign(2000, 0.25f);
    testing_support::write_wav(dir.file("r.wav"), pcm);
    Result<DecoderHandle> handle = open_file_decoder(dir.file("r.wav"), "wav");
    if (r.opens) {
      ASSERT_TRUE(handle.ok()) << handle.error();
      EXPECT_EQ(handle->sample_rate, r.rate);
    } else {
      ASSERT_FALSE(handle.ok());
      EXPECT_EQ(handle.error(), "Failed to create decoder: unsupported sample rate " + std::to_string(r.rate) +
                                    " Hz (1000 to 768000 Hz are played)");
    }
  }
}

// A RIFF INFO entry stating ~2 GB made FFmpeg allocate (and clear) that much before it
// found the file had no data: 2.1 GB resident for a 59-byte file.
TEST(OpenAudioDecoder, ATagStatingGigabytesFailsTheOpenWithoutTakingThem) {
  TempDir dir;
  const std::string bytes = testing_support::oversized_info_tag_wav();
  ASSERT_EQ(bytes.size(), 59u);
  testing_support::write_bytes(dir.file("tag.wav"), bytes);
  // ru_maxrss is the process's peak resident size, in KiB on Linux. The difference taken around
  // the open bounds the most the open added.
  auto peak_kib = [] {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
  };
  const long before = peak_kib();
  Result<DecoderHandle> handle = open_file_decoder(dir.file("tag.wav"), "wav");
  ASSERT_FALSE(handle.ok());
  EXPECT_EQ(handle.error().rfind("Failed to probe format: ", 0), 0u) << handle.error();
  // 256 × 1024 KiB = 256 MiB, far below the roughly 2 GB the tag states.
  EXPECT_LT(peak_kib() - before, 256 * 1024) << "KiB taken by the open";
}

// A playlist's reader opens the segments it names. Data that is a playlist must not make
// the decoder fetch an address (or open a path) of its author's choosing.
TEST(OpenAudioDecoder, APlaylistInTheDataOpensNothingElse) {
  // Binding loopback with port 0 lets the system pick a free port, read back with getsockname, so
  // the playlist can name an address where a listener really waits.
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener, 4), 0);
  socklen_t length = sizeof address;
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const std::string port = std::to_string(ntohs(address.sin_port));

  TempDir dir;
  // Despite the .flac name and hint, the content is an HLS playlist naming one segment on that
  // port.
  testing_support::write_bytes(dir.file("list.flac"), "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:10,\nhttp://127.0.0.1:" +
                                                          port + "/segment.ts\n#EXT-X-ENDLIST\n");
  // Closes at once whatever connects, so that a fetch cannot hold the test.
  std::atomic<int> connections{0};
  std::atomic<bool> done{false};
  // Polls in 50 ms steps, so it notices done soon after the open returns; each connection is
  // counted and closed at once.
  std::thread acceptor([&] {
    while (!done) {
      pollfd p{listener, POLLIN, 0};
      if (poll(&p, 1, 50) > 0) {
        const int c = accept(listener, nullptr, nullptr);
        if (c >= 0) {
          ++connections;
          close(c);
        }
      }
    }
  });
  Result<DecoderHandle> handle = open_file_decoder(dir.file("list.flac"), "flac");
  done = true;
  acceptor.join();
  close(listener);
  EXPECT_FALSE(handle.ok());
  // No connection shows the segment was never fetched, and the open itself must fail instead of
  // playing the playlist.
  EXPECT_EQ(connections.load(), 0);
}

// AAC may change its layout and rate per frame. Each buffer says what it holds.
TEST(OpenAudioDecoder, EveryBufferStatesItsOwnLayoutAndRate) {
  TempDir dir;
  // Three 1-second sections joined into one ADTS stream: 44.1 kHz mono, 44.1 kHz stereo, then 48
  // kHz stereo.
  ASSERT_TRUE(testing_support::write_concatenated_stream(
      dir.file("changes.aac"), {{44100, 1, 1.0}, {44100, 2, 1.0}, {48000, 2, 1.0}}, "adts", "-c:a aac -b:a 96k"));
  Result<DecoderHandle> handle = open_file_decoder(dir.file("changes.aac"), "aac");
  ASSERT_TRUE(handle.ok()) << handle.error();
  // The handle's own rate and channels are the first section's.
  EXPECT_EQ(handle->sample_rate, 44100u);
  EXPECT_EQ(handle->channels, 1u);
  std::vector<std::pair<std::uint16_t, std::uint32_t>> seen;
  while (true) {
    Result<bool> got = handle->read_packet();
    ASSERT_TRUE(got.ok()) << got.error();
    if (!*got) break;
    ASSERT_TRUE(handle->send_packet().ok());
    while (true) {
      Result<std::optional<SampleBufferView>> buffer = handle->receive_buffer();
      ASSERT_TRUE(buffer.ok()) << buffer.error();
      if (!*buffer) break;
      std::pair<std::uint16_t, std::uint32_t> format{(*buffer)->channels, (*buffer)->sample_rate};
      // Only changes are recorded, so each run of one format appears once.
      if (seen.empty() || seen.back() != format) seen.push_back(format);
    }
  }
  EXPECT_EQ(seen, (std::vector<std::pair<std::uint16_t, std::uint32_t>>{{1, 44100}, {2, 44100}, {2, 48000}}));
}

// The samples from the reached position on must be the file's own.
TEST(DecoderHandleSeek, LandsAtOrBeforeTheRequestWithTheFilesSamples) {
  TempDir dir;
  // 4 s of stereo at 44.1 kHz: 176400 frames.
  PcmBuffer pcm = corner_pcm(2, 44100 * 4);
  testing_support::write_wav(dir.file("src.wav"), pcm, WavFormat::s16);
  ASSERT_TRUE(testing_support::run_ffmpeg("-i " + dir.file("src.wav").string() + " -c:a flac " +
                                          dir.file("s.flac").string()));
  ASSERT_TRUE(testing_support::run_ffmpeg("-i " + dir.file("src.wav").string() + " -c:a libvorbis -q:a 5 " +
                                          dir.file("s.ogg").string()));
  ASSERT_TRUE(testing_support::run_ffmpeg("-i " + dir.file("src.wav").string() + " -c:a libmp3lame -b:a 192k " +
                                          dir.file("s.mp3").string()));

  for (const char* file : {"s.flac", "s.ogg", "s.mp3", "src.wav"}) {
    SCOPED_TRACE(file);
    Result<DecoderHandle> whole = open_file_decoder(dir.file(file), "");
    ASSERT_TRUE(whole.ok()) << whole.error();
    // The reference is this file decoded from its start, so a lossy file is compared with its own
    // decode, not with the source PCM.
    const std::vector<std::int32_t> reference = decode_rest(*whole);

    for (std::uint64_t ms : {1234u, 50u, 3000u, 2500u}) {
      SCOPED_TRACE(ms);
      Result<DecoderHandle> handle = open_file_decoder(dir.file(file), "");
      ASSERT_TRUE(handle.ok()) << handle.error();
      // Decode a little first, so the seek also has to drop the decoder's state.
      Result<bool> got = handle->read_packet();
    ASSERT_TRUE(got.ok() && got.value());
      ASSERT_TRUE(handle->send_packet().ok());
      Result<std::uint64_t> reached = handle->seek(ms);
      ASSERT_TRUE(reached.ok()) << reached.error();
      handle->reset();
      // reached is a frame index. reached × 1000 ≤ ms × 44100 keeps it at or before the request:
      // ms = 1234 asks for frame 54419.4, so reached ≤ 54419.
      EXPECT_LE(*reached * 1000, ms * 44100);
      // The lower bound is 44.1 frames (1 ms) before the request: for ms = 1234, reached + 1 >
      // 54375.3, so reached ≥ 54375.
      EXPECT_GT((*reached + 1) * 1000, ms * 44100 - 44100);  // not far before
      std::vector<std::int32_t> after = decode_rest(*handle);
      // From reached on, the output must be exactly the reference's tail: reference.size() −
      // reached × 2 samples, each equal to its counterpart.
      ASSERT_EQ(after.size(), reference.size() - *reached * 2);
      for (std::size_t i = 0; i < after.size(); ++i) {
        ASSERT_EQ(after[i], reference[*reached * 2 + i]) << "sample " << i;
      }
    }

    // Past the end, however far: either the seek fails or it reports the stated end and
    // nothing follows it; never stale audio, never the request as if it were reached.
    for (std::uint64_t ms : {std::uint64_t{60'000}, std::uint64_t{1} << 63, ~std::uint64_t{0}}) {
      SCOPED_TRACE(ms);
      Result<DecoderHandle> handle = open_file_decoder(dir.file(file), "");
      ASSERT_TRUE(handle.ok()) << handle.error();
      // n_frames is asserted first because a seek that succeeds must report exactly it.
      ASSERT_TRUE(handle->n_frames.has_value());
      Result<std::uint64_t> reached = handle->seek(ms);
      if (reached.ok()) {
        EXPECT_EQ(*reached, *handle->n_frames);
        EXPECT_TRUE(decode_rest(*handle).empty());
      }
    }
  }
}

}  // namespace
}  // namespace lumirel
