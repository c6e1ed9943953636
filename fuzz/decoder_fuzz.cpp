// The decoding front-end over bytes in memory: the probe, the packet loop, the sample
// conversion and the bringing of every buffer to the open's layout and rate. The first
// byte picks the extension hint, the second an optional seek; the rest is the source.
#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>

#include "audio/audio_decoder.h"
#include "audio/byte_source.h"
#include "audio/format_adapter.h"
#include "audio/media_source_stream.h"
#include "fuzz_targets.h"

namespace lumirel::fuzz {

namespace {

// Indexed by the first input byte modulo the ten entries: byte 13 gives 13 % 10 = 3, "mp3". The
// empty last entry opens the source with no extension hint.
constexpr std::string_view kHints[] = {"flac", "wav", "ogg", "mp3", "aac", "m4a", "aiff", "mkv", "opus", ""};
// Enough to reach every stage, few enough that one input stays quick.
constexpr int kMaxPackets = 256;

// Seekable byte source over the fuzz input. It only views the bytes, which must outlive it, and
// keeps its own read position.
class MemorySource final : public ByteSource {
 public:
  explicit MemorySource(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  Result<std::size_t> read(std::span<std::uint8_t> dst) override {
    // A seek may leave the position past the end. Reads there return zero bytes, which marks the
    // end of the data.
    if (pos_ >= bytes_.size()) return std::size_t{0};
    const std::size_t n = std::min(dst.size(), bytes_.size() - static_cast<std::size_t>(pos_));
    std::memcpy(dst.data(), bytes_.data() + pos_, n);
    pos_ += n;
    return n;
  }
  Result<std::uint64_t> seek(SeekFrom from, std::int64_t offset) override {
    const std::int64_t base = from == SeekFrom::start ? 0
                              : from == SeekFrom::current ? static_cast<std::int64_t>(pos_)
                                                          : static_cast<std::int64_t>(bytes_.size());
    std::int64_t target = 0;
    // Targets before the start, or sums that overflow int64, fail. Targets past the end are
    // allowed.
    if (__builtin_add_overflow(base, offset, &target) || target < 0) return fail("seek before the start");
    pos_ = static_cast<std::uint64_t>(target);
    return pos_;
  }
  bool is_seekable() const override { return true; }
  std::optional<std::uint64_t> byte_len() override { return bytes_.size(); }

 private:
  std::span<const std::uint8_t> bytes_;
  std::uint64_t pos_ = 0;
};

// Drains every buffer the decoder holds after one send. It checks that conversion gives frames
// times channels samples, and that the adapter returns whole frames at the open's channel count.
void take_buffers(DecoderHandle& decoder, FormatAdapter& adapter) {
  while (true) {
    Result<std::optional<SampleBufferView>> buffer = decoder.receive_buffer();
    if (!buffer.ok() || !*buffer) return;
    const SampleBufferView& view = **buffer;
    Result<std::vector<std::int32_t>> samples = convert_buffer_to_i32(view);
    // A buffer the conversion refuses is skipped, not fatal, since the decoder may still hold
    // more.
    if (!samples.ok()) continue;
    LUMIREL_FUZZ_CHECK(samples->size() == view.frames * view.channels);
    Result<std::vector<std::int32_t>> adapted =
        adapter.adapt(std::move(samples).value(), BufferFormat{view.channels, view.sample_rate, view.roles});
    if (adapted.ok()) LUMIREL_FUZZ_CHECK(adapted->size() % decoder.channels == 0);
  }
}

}  // namespace

int decoder(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::string_view hint = kHints[data[0] % std::size(kHints)];
  const std::uint8_t seek = data[1];
  Result<MediaSourceStream> stream =
      MediaSourceStream::create(std::make_unique<MemorySource>(std::span(data + 2, size - 2)));
  if (!stream.ok()) return 0;
  Result<DecoderHandle> opened = open_audio_decoder(std::move(stream).value(), hint);
  if (!opened.ok()) return 0;
  DecoderHandle& decoder = *opened;
  // Whatever the bytes, a decoder that opens must report a sample rate from 1000 to 768000.
  LUMIREL_FUZZ_CHECK(decoder.sample_rate >= 1000 && decoder.sample_rate <= 768000);
  FormatAdapter adapter(decoder.channels, decoder.sample_rate, decoder.channel_roles);

  if (seek & 0x80) {
    // Near the start, or as far as a position can say.
    const std::uint64_t ms = seek & 1 ? std::numeric_limits<std::uint64_t>::max() : (seek & 0x7E) * 50u;
    Result<std::uint64_t> reached = decoder.seek(ms);
    // The reported position must stay within a stated length.
    if (reached.ok() && decoder.n_frames) LUMIREL_FUZZ_CHECK(*reached <= *decoder.n_frames);
  }
  for (int packets = 0; packets < kMaxPackets; ++packets) {
    Result<bool> got = decoder.read_packet();
    // A read error or the end of the data ends the loop. A packet the decoder rejects is skipped.
    if (!got.ok() || !*got) break;
    if (!decoder.send_packet().ok()) continue;
    take_buffers(decoder, adapter);
  }
  // Ending the stream lets the decoder give out what it still holds.
  if (decoder.send_end_of_stream().ok()) take_buffers(decoder, adapter);
  // Whatever the adapter keeps back must also come out as whole frames.
  LUMIREL_FUZZ_CHECK(adapter.flush().size() % decoder.channels == 0);
  return 0;
}

}  // namespace lumirel::fuzz
