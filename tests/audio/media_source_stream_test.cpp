// test-labels: concurrency
#include "audio/media_source_stream.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <iterator>
#include <mutex>

#include "audio/audio_decoder.h"
#include "audio/decoder_test_support.h"
#include "platform/threads/thread.h"
#include "support/audio_fixtures.h"
#include "support/temp_dir.h"

namespace lumirel {
namespace {

using testing_support::decode_rest;
using testing_support::TempDir;

// Reads the whole file as raw bytes; if the path cannot be opened the stream iterators end at once
// and the vector comes back empty.
std::vector<std::uint8_t> file_bytes(const std::filesystem::path& path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// A live-stream-like source: not seekable, no length; a read waits until a feeder
// thread has appended bytes or closed the stream, then hands out at most 1,000 bytes.
class TrickleSource final : public ByteSource {
 public:
  // State shared by the feeder thread and the reader, all guarded by mutex. reader_waiting is the
  // handshake: the reader sets it just before it sleeps, and the feeder waits for it, appends a
  // piece and clears it. reads_that_waited counts reads that found nothing new, for the check at
  // the end of the test.
  struct Shared {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<std::uint8_t> bytes;
    bool closed = false;
    bool reader_waiting = false;
    std::size_t reads_that_waited = 0;
  };
  explicit TrickleSource(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

  // A read that has used up every appended byte while the stream is still open marks itself
  // waiting and notifies, so the feeder can hand over the next piece, then sleeps until bytes
  // arrive or the stream closes. Once the stream is closed and drained, n is 0, which the stream
  // takes as the end. Example: 700 bytes appended and a 4096-byte dst gives 700 (the 1,000 cap is
  // not reached), and the next read waits.
  Result<std::size_t> read(std::span<std::uint8_t> dst) override {
    std::unique_lock lock(shared_->mutex);
    if (pos_ == shared_->bytes.size() && !shared_->closed) {
      ++shared_->reads_that_waited;
      shared_->reader_waiting = true;
      shared_->cv.notify_all();
      shared_->cv.wait(lock, [&] { return pos_ < shared_->bytes.size() || shared_->closed; });
      shared_->reader_waiting = false;
    }
    std::size_t n = std::min({dst.size(), shared_->bytes.size() - pos_, std::size_t{1000}});
    std::copy_n(shared_->bytes.begin() + pos_, n, dst.begin());
    pos_ += n;
    return n;
  }
  // Seeking always fails, so the stream and the decoder must read strictly forward.
  Result<std::uint64_t> seek(SeekFrom, std::int64_t) override { return fail("not seekable"); }
  bool is_seekable() const override { return false; }
  std::optional<std::uint64_t> byte_len() override { return std::nullopt; }

 private:
  std::shared_ptr<Shared> shared_;
  std::size_t pos_ = 0;
};

// The same Ogg file is decoded once from disk as the reference, then through the trickle source;
// the samples must match exactly, so waiting reads and short reads must not lose or reorder data.
TEST(MediaSourceStream, NonSeekableTrickleDecodesOggVorbisToTheEnd) {
  TempDir dir;
  ASSERT_TRUE(testing_support::generate_audio(dir.file("live.ogg"), "0.4*sin(2*PI*523*t)", 3.0, 44100, 2,
                                              "-c:a libvorbis -q:a 4"));
  Result<DecoderHandle> from_file = testing_support::open_file_decoder(dir.file("live.ogg"), "ogg");
  ASSERT_TRUE(from_file.ok()) << from_file.error();
  const std::vector<std::int32_t> reference = decode_rest(*from_file);

  auto shared = std::make_shared<TrickleSource::Shared>();
  const std::vector<std::uint8_t> bytes = file_bytes(dir.file("live.ogg"));
  // The feeder hands over 700 bytes at a time and waits until the reader has run dry
  // and waits for more before the next piece, so every piece ends in a waiting read.
  Result<ThreadHandle> feeder = spawn_thread("feeder", [shared, bytes] {
    for (std::size_t at = 0; at < bytes.size(); at += 700) {
      std::unique_lock lock(shared->mutex);
      // The deadline only keeps a broken reader from hanging the test.
      shared->cv.wait_for(lock, std::chrono::seconds(20), [&] { return shared->reader_waiting; });
      // The last piece may be shorter: 10,000 bytes make fourteen pieces of 700 and a final one of
      // 200.
      std::size_t n = std::min<std::size_t>(700, bytes.size() - at);
      shared->bytes.insert(shared->bytes.end(), bytes.begin() + at, bytes.begin() + at + n);
      // Cleared here so the next piece waits for a fresh waiting read, not for the one just
      // served.
      shared->reader_waiting = false;
      shared->cv.notify_all();
    }
    // Closing wakes a reader waiting at the end, whose read then returns 0.
    std::lock_guard lock(shared->mutex);
    shared->closed = true;
    shared->cv.notify_all();
  });
  ASSERT_TRUE(feeder.ok()) << feeder.error();

  Result<MediaSourceStream> stream = MediaSourceStream::create(std::make_unique<TrickleSource>(shared));
  ASSERT_TRUE(stream.ok());
  EXPECT_FALSE(stream->is_seekable());
  Result<DecoderHandle> handle = open_audio_decoder(std::move(stream).value(), "ogg");
  ASSERT_TRUE(handle.ok()) << handle.error();
  EXPECT_EQ(handle->sample_rate, 44100u);
  EXPECT_EQ(handle->channels, 2u);
  // A non-seekable source must make the decoder's seek fail rather than pretend.
  EXPECT_FALSE(handle->seek(1000).ok());
  EXPECT_EQ(decode_rest(*handle), reference);
  feeder->join();
  // The feeder waits for a waiting read before each piece, the first one included, so there is at
  // least one per piece; the division rounds down and leaves out a short last piece.
  EXPECT_GE(shared->reads_that_waited, bytes.size() / 700);
}

// Fails after `good` bytes with its own text, or simply ends there.
class BreakingSource final : public ByteSource {
 public:
  // Serves the first good bytes, then either fails with its own text on every read or returns 0,
  // which marks the end of the data.
  BreakingSource(std::vector<std::uint8_t> bytes, std::size_t good, bool fails)
      : bytes_(std::move(bytes)), good_(good), fails_(fails) {}
  Result<std::size_t> read(std::span<std::uint8_t> dst) override {
    if (pos_ >= good_) {
      if (fails_) return fail("download stopped");
      return std::size_t{0};
    }
    std::size_t n = std::min(dst.size(), good_ - pos_);
    std::copy_n(bytes_.begin() + pos_, n, dst.begin());
    pos_ += n;
    return n;
  }
  Result<std::uint64_t> seek(SeekFrom from, std::int64_t offset) override {
    // The position is computed with no bounds, so a seek to good_ or past it makes the next read
    // take the break path at once.
    std::int64_t base = from == SeekFrom::start ? 0 : from == SeekFrom::current ? pos_ : bytes_.size();
    pos_ = static_cast<std::size_t>(base + offset);
    return static_cast<std::uint64_t>(pos_);
  }
  bool is_seekable() const override { return true; }
  // With no length known, the stream cannot tell from a length where the data stops.
  std::optional<std::uint64_t> byte_len() override { return std::nullopt; }  // still downloading

 private:
  std::vector<std::uint8_t> bytes_;
  std::size_t good_;
  bool fails_;
  std::size_t pos_ = 0;
};

// Half of a five-second FLAC file is served. read_packet must pass the source's own error text up
// unchanged when the read fails, and end with false and no error when the data simply stops.
TEST(MediaSourceStream, ReadFailureStaysDistinctFromTheEnd) {
  TempDir dir;
  ASSERT_TRUE(testing_support::generate_audio(dir.file("t.flac"), "0.4*sin(2*PI*523*t)", 5.0, 44100, 2,
                                              "-c:a flac"));
  const std::vector<std::uint8_t> bytes = file_bytes(dir.file("t.flac"));
  for (bool fails : {true, false}) {
    SCOPED_TRACE(fails ? "read fails" : "data ends");
    Result<MediaSourceStream> stream =
        MediaSourceStream::create(std::make_unique<BreakingSource>(bytes, bytes.size() / 2, fails));
    ASSERT_TRUE(stream.ok());
    Result<DecoderHandle> handle = open_audio_decoder(std::move(stream).value(), "flac");
    ASSERT_TRUE(handle.ok()) << handle.error();
    std::optional<std::string> failure;
    std::size_t packets = 0;
    while (true) {
      Result<bool> got = handle->read_packet();
      if (!got.ok()) {
        failure = got.error();
        break;
      }
      if (!got.value()) break;
      ++packets;
    }
    // The first half must still yield more than ten packets, so the break falls in the middle of
    // decoding and not at the opening.
    EXPECT_GT(packets, 10u);
    if (fails) {
      EXPECT_EQ(failure, "download stopped");
    } else {
      EXPECT_EQ(failure, std::nullopt);
    }
  }
}

}  // namespace
}  // namespace lumirel
