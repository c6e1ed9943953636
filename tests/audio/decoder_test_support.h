#pragma once
// Shared by the decoder tests: open a file through the whole front-end and decode it.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "audio/audio_decoder.h"
#include "audio/file_byte_source.h"

namespace lumirel::testing_support {

inline Result<DecoderHandle> open_file_decoder(const std::filesystem::path& path,
                                               std::string_view hint) {
  Result<std::unique_ptr<FileByteSource>> file = FileByteSource::open(path);
  if (!file.ok()) return fail(file.error());
  Result<MediaSourceStream> stream = MediaSourceStream::create(std::move(file).value());
  if (!stream.ok()) return fail(stream.error());
  return open_audio_decoder(std::move(stream).value(), hint);
}

// Decodes to the end, draining the decoder, as every decode loop does. A failure
// fails the test and ends the decode.
inline std::vector<std::int32_t> decode_rest(DecoderHandle& handle) {
  std::vector<std::int32_t> all;
  auto take_buffers = [&]() -> bool {
    while (true) {
      Result<std::optional<SampleBufferView>> buf = handle.receive_buffer();
      if (!buf.ok()) {
        ADD_FAILURE() << "receive: " << buf.error();
        return false;
      }
      if (!*buf) return true;
      Result<std::vector<std::int32_t>> samples = convert_buffer_to_i32(**buf);
      if (!samples.ok()) {
        ADD_FAILURE() << "convert: " << samples.error();
        return false;
      }
      all.insert(all.end(), samples->begin(), samples->end());
    }
  };
  while (true) {
    Result<bool> got = handle.read_packet();
    if (!got.ok()) {
      ADD_FAILURE() << "packet: " << got.error();
      return all;
    }
    if (!*got) break;
    Result<void> sent = handle.send_packet();
    if (!sent.ok()) {
      ADD_FAILURE() << "decode: " << sent.error();
      return all;
    }
    if (!take_buffers()) return all;
  }
  Result<void> end = handle.send_end_of_stream();
  if (!end.ok()) ADD_FAILURE() << "drain: " << end.error();
  take_buffers();
  return all;
}

}  // namespace lumirel::testing_support
