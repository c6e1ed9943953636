#pragma once
// Audio fixtures made at test time: WAV files written sample by sample, and any format
// FFmpeg's command-line tool can encode from an expression or from a WAV.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace lumirel::testing_support {

// Interleaved float samples in [-1, 1].
struct PcmBuffer {
  std::uint32_t sample_rate = 44100;
  std::uint16_t channels = 2;
  std::vector<float> samples;
  std::size_t frames() const { return channels ? samples.size() / channels : 0; }
};

// A sine of `hz` at `amplitude`, the same on every channel.
PcmBuffer make_sine(double hz, double seconds, std::uint32_t sample_rate = 44100,
                    std::uint16_t channels = 2, double amplitude = 0.5);

enum class WavFormat { s16, s24, s32, f32, u8 };

// Writes a canonical RIFF/WAVE file.
void write_wav(const std::filesystem::path& path, const PcmBuffer& pcm, WavFormat format = WavFormat::s16);

// Runs `ffmpeg -hide_banner -loglevel error -y <args>`; true on exit status 0.
bool run_ffmpeg(const std::string& args);

// Encodes `pcm` into `path`; the extension picks the container. `codec_args` are extra
// output options (e.g. "-c:a libvorbis -q:a 4", "-c:a aac -b:a 128k"). Fails the test
// (ADD_FAILURE) and returns false when FFmpeg fails.
bool encode_audio(const std::filesystem::path& path, const PcmBuffer& pcm,
                  const std::string& codec_args = "");

// Generates audio from an aevalsrc expression (in t, seconds) straight into `path`.
bool generate_audio(const std::filesystem::path& path, const std::string& expression,
                    double seconds, std::uint32_t sample_rate = 44100, std::uint16_t channels = 2,
                    const std::string& codec_args = "");

// Reads a WAV that write_wav or FFmpeg produced (PCM 16/24/32, float 32) back as floats.
PcmBuffer read_wav(const std::filesystem::path& path);

// Damaged files, as a listener's folder may hold them.
// The offset of a FLAC file's first audio frame: the end of its metadata blocks.
std::size_t flac_audio_offset(const std::filesystem::path& flac);
// Writes the first `bytes` bytes of `from` to `to` (a file cut short).
void write_cut_copy(const std::filesystem::path& from, const std::filesystem::path& to, std::size_t bytes);
// Writes `bytes` bytes of fixed pseudo-random noise.
void write_noise_file(const std::filesystem::path& path, std::size_t bytes);

}  // namespace lumirel::testing_support
