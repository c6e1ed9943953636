#pragma once
// A byte source as FFmpeg reads it: a custom I/O context with its own read buffer.
// The end of the data reaches FFmpeg as AVERROR_EOF; a read failure as AVERROR(EIO),
// with the source's own text kept for the caller that reports it.

#include <cstddef>
#include <memory>
#include <string>

#include "audio/byte_source.h"

struct AVIOContext;

namespace lumirel {

class MediaSourceStream {
 public:
  // 64 KiB: large enough that the live-stream ring and the download reader are asked
  // for whole pieces, small enough to keep the probe's look-ahead cheap.
  static constexpr std::size_t kDefaultBufferBytes = 65536;

  // Wraps `source`; fails only when FFmpeg cannot allocate the context.
  static Result<MediaSourceStream> create(std::unique_ptr<ByteSource> source,
                                          std::size_t buffer_bytes = kDefaultBufferBytes);

  MediaSourceStream(MediaSourceStream&&) noexcept;
  MediaSourceStream& operator=(MediaSourceStream&&) noexcept;
  ~MediaSourceStream();

  // The context handed to avformat; it stays owned by this object.
  AVIOContext* io() const noexcept;
  bool is_seekable() const noexcept;
  // The text of the last failed read of the byte source, empty when none failed.
  const std::string& last_read_error() const noexcept;

  struct State;  // opaque; shared with the C callbacks in the .cpp

 private:
  explicit MediaSourceStream(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace lumirel
