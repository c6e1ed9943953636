/*
 * Adapts a ByteSource to FFmpeg's custom I/O. create() allocates a read buffer and an AVIOContext
 * whose opaque pointer is the heap State, and the two callbacks below translate avio's reads and
 * seeks into calls on the source. Because State lives behind a unique_ptr, moving a
 * MediaSourceStream keeps that opaque pointer valid. A failed read leaves its text in State for
 * last_read_error(); it is not cleared by later successful reads.
 */
#include "audio/media_source_stream.h"

#include <cerrno>
#include <exception>

#include "platform/media/ffmpeg_support.h"

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

namespace lumirel {

struct MediaSourceStream::State {
  std::unique_ptr<ByteSource> source;
  AVIOContext* io = nullptr;
  std::string last_read_error;

  ~State() {
    if (io) {
      // The context may have swapped in a buffer of its own; free whichever it holds.
      av_freep(&io->buffer);
      avio_context_free(&io);
    }
  }
};

namespace {

// C callbacks: nothing may throw through them.
int read_packet(void* opaque, std::uint8_t* buf, int buf_size) noexcept {
  auto* state = static_cast<MediaSourceStream::State*>(opaque);
  try {
    // buf_size is the count avio asks for, and the source copies at most that many bytes, so the
    // cast back to int below holds.
    Result<std::size_t> n = state->source->read({buf, static_cast<std::size_t>(buf_size)});
    if (!n.ok()) {
      state->last_read_error = n.error();
      return AVERROR(EIO);
    }
    // A zero count is the source's end and is reported as AVERROR_EOF rather than as 0.
    if (*n == 0) return AVERROR_EOF;
    return static_cast<int>(*n);
  } catch (const std::exception& e) {
    state->last_read_error = e.what();
  } catch (...) {
    state->last_read_error = "read failed";
  }
  // Exceptions are caught here because the callback is noexcept: one escaping would end the
  // program.
  return AVERROR(EIO);
}

std::int64_t seek_source(void* opaque, std::int64_t offset, int whence) noexcept {
  auto* state = static_cast<MediaSourceStream::State*>(opaque);
  try {
    // AVSEEK_SIZE asks only for the total length without moving; ENOSYS tells FFmpeg the length is
    // not known yet.
    if (whence & AVSEEK_SIZE) {
      // A download in progress or the live ring may not know its length yet.
      std::optional<std::uint64_t> len = state->source->byte_len();
      return len ? static_cast<std::int64_t>(*len) : AVERROR(ENOSYS);
    }
    if (!state->source->is_seekable()) return AVERROR(ESPIPE);
    SeekFrom from;
    // AVSEEK_FORCE is only a flag, so it is masked off before the direction is read; any other
    // direction is EINVAL.
    switch (whence & ~AVSEEK_FORCE) {
      case SEEK_SET: from = SeekFrom::start; break;
      case SEEK_CUR: from = SeekFrom::current; break;
      case SEEK_END: from = SeekFrom::end; break;
      default: return AVERROR(EINVAL);
    }
    Result<std::uint64_t> pos = state->source->seek(from, offset);
    // A seek failure's text is not kept; FFmpeg only sees EIO.
    if (!pos.ok()) return AVERROR(EIO);
    return static_cast<std::int64_t>(*pos);
  } catch (...) {
    return AVERROR(EIO);
  }
}

}  // namespace

Result<MediaSourceStream> MediaSourceStream::create(std::unique_ptr<ByteSource> source,
                                                    std::size_t buffer_bytes) {
  if (auto prepared = prepare_ffmpeg(); !prepared) return fail(prepared.error());
  auto state = std::make_unique<State>();
  state->source = std::move(source);
  auto* buffer = static_cast<std::uint8_t*>(av_malloc(buffer_bytes));
  if (!buffer) return fail("Cannot allocate the read buffer");
  // Write flag 0 and no write callback: the context only reads.
  state->io = avio_alloc_context(buffer, static_cast<int>(buffer_bytes), 0, state.get(), read_packet,
                                 nullptr, seek_source);
  if (!state->io) {
    // On failure the buffer is freed by hand and the State by its unique_ptr.
    av_free(buffer);
    return fail("Cannot allocate the I/O context");
  }
  // Marks a non-seekable source as such, so avformat does not plan seeks that seek_source would
  // refuse with ESPIPE.
  state->io->seekable = state->source->is_seekable() ? AVIO_SEEKABLE_NORMAL : 0;
  return MediaSourceStream(std::move(state));
}

MediaSourceStream::MediaSourceStream(std::unique_ptr<State> state) : state_(std::move(state)) {}
MediaSourceStream::MediaSourceStream(MediaSourceStream&&) noexcept = default;
MediaSourceStream& MediaSourceStream::operator=(MediaSourceStream&&) noexcept = default;
MediaSourceStream::~MediaSourceStream() = default;

AVIOContext* MediaSourceStream::io() const noexcept { return state_->io; }
bool MediaSourceStream::is_seekable() const noexcept { return state_->source->is_seekable(); }
const std::string& MediaSourceStream::last_read_error() const noexcept {
  return state_->last_read_error;
}

}  // namespace lumirel
