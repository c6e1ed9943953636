// The source reader over FFmpeg: libavformat finds the first audio stream, libavcodec
// decodes it, and every decoded frame leaves as interleaved 32-bit floats.

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cassert>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/source_reads.h"
#include "platform/media/ffmpeg_handles.h"
#include "platform/media/ffmpeg_support.h"
#include "platform/files/regular_file.h"
#include "platform/media/source_reader.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/mathematics.h>
}

namespace lumirel {

namespace {

// HRESULT values the callers may see in failure texts, as the media platform reports
// them: file errors wrapped from the system's codes, the rest its own.
constexpr std::uint32_t kFileNotFound = 0x80070002;      // HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)
constexpr std::uint32_t kAccessDenied = 0x80070005;      // E_ACCESSDENIED
constexpr std::uint32_t kUnsupportedByteStream = 0xC00D36C4;
constexpr std::uint32_t kInvalidStreamNumber = 0xC00D36B3;
constexpr std::uint32_t kInvalidMediaType = 0xC00D36B4;
constexpr std::uint32_t kAttributeNotFound = 0xC00D36E6;
constexpr std::uint32_t kInvalidRequest = 0xC00D36B2;
constexpr std::uint32_t kGenericFailure = 0x80004005;    // E_FAIL

// Appends the code as eight upper-case hex digits: "no audio stream" with 0xC00D36B3 becomes "no
// audio stream (0xC00D36B3)".
std::string with_code(const std::string& message, std::uint32_t hr) {
  char code[16];
  std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(hr));
  return message + " (" + code + ")";
}

Failure failure(const std::string& message, std::uint32_t hr) { return fail(with_code(message, hr)); }

// Maps the AVERROR from opening or probing onto the codes callers see. Missing paths and denied
// access get the file codes, data FFmpeg cannot parse gets kUnsupportedByteStream, and anything
// else gets kGenericFailure.
std::uint32_t open_code(int av_code) {
  if (av_code == AVERROR(ENOENT) || av_code == AVERROR(ENOTDIR)) return kFileNotFound;
  if (av_code == AVERROR(EACCES) || av_code == AVERROR(EPERM)) return kAccessDenied;
  if (av_code == AVERROR_INVALIDDATA) return kUnsupportedByteStream;
  return kGenericFailure;
}

// A planar frame keeps each channel in its own plane, indexed by frame. A packed frame interleaves
// every channel in plane 0, so in stereo frame 3 of channel 1 is element 3 * 2 + 1 = 7.
template <class T>
float sample_at(const AVFrame& f, bool planar, int channel, int index, int channels) {
  const auto* plane = reinterpret_cast<const T*>(f.extended_data[planar ? channel : 0]);
  return static_cast<float>(plane[planar ? index : index * channels + channel]);
}

// Interleaved floats from any frame layout; integers scaled so full scale is ±1.
Result<std::vector<float>> to_interleaved_float(const AVFrame& f) {
  const auto format = static_cast<AVSampleFormat>(f.format);
  const bool planar = av_sample_fmt_is_planar(format);
  const int channels = f.ch_layout.nb_channels;
  // Filled in order, channel within frame, so element i is frame i / channels and channel i %
  // channels.
  std::vector<float> out(static_cast<std::size_t>(f.nb_samples) * channels);
  float scale = 1.0f;
  float offset = 0.0f;
  float (*get)(const AVFrame&, bool, int, int, int) = nullptr;
  // The packed equivalent lets one reader serve both layouts; the planar flag alone picks the
  // indexing.
  switch (av_get_packed_sample_fmt(format)) {
    case AV_SAMPLE_FMT_FLT: get = sample_at<float>; break;
    case AV_SAMPLE_FMT_DBL: get = sample_at<double>; break;
    // Divides by the magnitude of the most negative value, so -32768 maps to exactly -1 and 32767
    // to just under 1.
    case AV_SAMPLE_FMT_S16: get = sample_at<std::int16_t>; scale = 1.0f / 32768.0f; break;
    case AV_SAMPLE_FMT_S32: get = sample_at<std::int32_t>; scale = 1.0f / 2147483648.0f; break;
    // Unsigned 8-bit is centred on 128: a byte of 0 gives (0 - 128) / 128 = -1, 128 gives 0, and
    // 255 gives 127/128.
    case AV_SAMPLE_FMT_U8: get = sample_at<std::uint8_t>; scale = 1.0f / 128.0f; offset = -128.0f; break;
    // Any other format fails the whole frame with kInvalidMediaType.
    default: return failure("unsupported sample format", kInvalidMediaType);
  }
  std::size_t i = 0;
  for (int n = 0; n < f.nb_samples; ++n) {
    for (int c = 0; c < channels; ++c) out[i++] = (get(f, planar, c, n, channels) + offset) * scale;
  }
  return out;
}

// The same mapping as open_code, but for the errno that open_regular_file reports. Its 0 means the
// path opened but was not a regular file, which callers see as an unsupported byte stream.
std::uint32_t open_errno_code(int error_number) {
  if (error_number == ENOENT || error_number == ENOTDIR) return kFileNotFound;
  if (error_number == EACCES || error_number == EPERM) return kAccessDenied;
  if (error_number == 0) return kUnsupportedByteStream;  // not a regular file
  return kGenericFailure;
}

// The file as FFmpeg reads it: our own descriptor behind a custom I/O context, so what
// is read is the very file that the open found to be a regular one.
class FileInput {
 public:
  static constexpr int kBufferBytes = 65536;

  // Opens the descriptor, then a 64 KiB av_malloc buffer and an AVIOContext with this object as
  // opaque, and read and seek callbacks but no write callback. The object lives on the heap, so
  // the opaque pointer stays valid while the unique_ptr is moved.
  static Result<std::unique_ptr<FileInput>> open(const std::filesystem::path& path) {
    // Held for the open's scope, as read and seek each hold one for their own call.
    const SourceReads::Reading reading(SourceReads::of_this_thread());
    int error_number = 0;
    Result<FileDescriptor> fd = open_regular_file(path, &error_number);
    if (!fd.ok()) return failure(fd.error(), open_errno_code(error_number));
    auto input = std::unique_ptr<FileInput>(new FileInput(std::move(fd).value()));
    auto* buffer = static_cast<std::uint8_t*>(av_malloc(kBufferBytes));
    if (!buffer) return failure("out of memory", kGenericFailure);
    input->io_ = avio_alloc_context(buffer, kBufferBytes, 0, input.get(), &FileInput::read, nullptr, &FileInput::seek);
    // The buffer is still ours when no context took it, so it is freed here. The destructor then
    // sees io_ null and frees nothing.
    if (!input->io_) {
      av_free(buffer);
      return failure("out of memory", kGenericFailure);
    }
    return input;
  }

  FileInput(const FileInput&) = delete;
  FileInput& operator=(const FileInput&) = delete;
  ~FileInput() {
    if (io_) {
      av_freep(&io_->buffer);  // the context may have swapped in a buffer of its own
      avio_context_free(&io_);
    }
  }

  AVIOContext* io() const noexcept { return io_; }

 private:
  explicit FileInput(FileDescriptor fd) : fd_(std::move(fd)) {}

  // Returns the byte count, AVERROR_EOF at end of file, or the errno as an AVERROR. A read
  // interrupted by a signal is retried, so a stray signal never ends decoding.
  static int read(void* opaque, std::uint8_t* buf, int size) noexcept {
    auto* self = static_cast<FileInput*>(opaque);
    const SourceReads::Reading reading(SourceReads::of_this_thread());
    while (true) {
      ssize_t n = ::read(self->fd_.get(), buf, static_cast<std::size_t>(size));
      if (n > 0) return static_cast<int>(n);
      if (n == 0) return AVERROR_EOF;
      if (errno != EINTR) return AVERROR(errno);
    }
  }

  static std::int64_t seek(void* opaque, std::int64_t offset, int whence) noexcept {
    auto* self = static_cast<FileInput*>(opaque);
    const SourceReads::Reading reading(SourceReads::of_this_thread());
    // AVSEEK_SIZE asks only for the total size, answered from fstat without moving the offset.
    if (whence & AVSEEK_SIZE) {
      struct stat st {};
      if (::fstat(self->fd_.get(), &st) != 0) return AVERROR(errno);
      return st.st_size;
    }
    // AVSEEK_FORCE is masked off, leaving the plain SEEK_SET, SEEK_CUR or SEEK_END that lseek
    // takes.
    off_t pos = ::lseek(self->fd_.get(), static_cast<off_t>(offset), whence & ~AVSEEK_FORCE);
    return pos < 0 ? AVERROR(errno) : static_cast<std::int64_t>(pos);
  }

  FileDescriptor fd_;
  AVIOContext* io_ = nullptr;
};

// Calls select a stream, then set_current_media_type opens its decoder, then read_sample is called
// repeatedly. current_media_type and read_sample fail with kInvalidRequest until a decoder is
// open.
class FfmpegSourceReader final : public SourceReader {
 public:
  FfmpegSourceReader(std::unique_ptr<FileInput> input, FormatHandle format)
      : input_(std::move(input)), format_(std::move(format)) {}

  // Only the selection is cleared; a decoder already open stays.
  Result<void> deselect_all_streams() override {
    stream_ = nullptr;
    return ok();
  }

  // Takes the first audio stream in container order, skipping any flagged as an attached picture.
  Result<void> select_first_audio_stream() override {
    for (unsigned i = 0; i < format_->nb_streams; ++i) {
      AVStream* st = format_->streams[i];
      if (st->codecpar->codec_type == AVMEDIA_TYPE_AUDIO && !(st->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
        stream_ = st;
        return ok();
      }
    }
    return failure("no audio stream", kInvalidStreamNumber);
  }

  // The requested type is not read. Whatever the decoder produces is converted to float by
  // read_sample, and a new decoder replaces any earlier one.
  Result<void> set_current_media_type(const MediaType&) override {
    if (!stream_) return failure("no stream selected", kInvalidStreamNumber);
    const AVCodec* codec = avcodec_find_decoder(stream_->codecpar->codec_id);
    if (!codec) return failure(std::string("no decoder for ") + avcodec_get_name(stream_->codecpar->codec_id), kInvalidMediaType);
    decoder_.reset(avcodec_alloc_context3(codec));
    if (!decoder_) return failure("out of memory", kGenericFailure);
    int rc = avcodec_parameters_to_context(decoder_.get(), stream_->codecpar);
    if (rc >= 0) {
      // Gives the decoder the stream's timestamp units before it is opened.
      decoder_->pkt_timebase = stream_->time_base;
      rc = avcodec_open2(decoder_.get(), codec, nullptr);
    }
    if (rc < 0) {
      // Drops a half-set-up context, so decoder_ is either open or null.
      decoder_.reset();
      return failure(av_error_text(rc), kInvalidMediaType);
    }
    return ok();
  }

  Result<AudioOutputType> current_media_type() override {
    if (!decoder_) return failure("no media type set", kInvalidRequest);
    AudioOutputType type;
    // Values the decoder leaves at 0 keep AudioOutputType's defaults.
    if (decoder_->sample_rate > 0) type.samples_per_second = static_cast<std::uint32_t>(decoder_->sample_rate);
    if (decoder_->ch_layout.nb_channels > 0) type.num_channels = static_cast<std::uint32_t>(decoder_->ch_layout.nb_channels);
    return type;
  }

  // Prefers the stream's own duration in its time base, then the container's in AV_TIME_BASE
  // units. For example, 44,100 ticks at 1/44100 rescale to 10,000,000 hundred-nanosecond units,
  // one second.
  Result<std::uint64_t> duration_100ns() override {
    constexpr AVRational k100ns{1, 10'000'000};
    if (stream_ && stream_->duration != AV_NOPTS_VALUE && stream_->duration > 0) {
      return static_cast<std::uint64_t>(av_rescale_q(stream_->duration, stream_->time_base, k100ns));
    }
    if (format_->duration != AV_NOPTS_VALUE && format_->duration > 0) {
      return static_cast<std::uint64_t>(av_rescale_q(format_->duration, AV_TIME_BASE_Q, k100ns));
    }
    return failure("duration not stated", kAttributeNotFound);
  }

  Result<ReaderSample> read_sample() override {
    if (!decoder_) return failure("no media type set", kInvalidRequest);
    if (!packet_ || !frame_) return failure("out of memory", kGenericFailure);
    // A decoder may give nothing for a packet (AAC primes on its first ones): keep
    // feeding packets until a frame with data, the end, or a failure.
    while (true) {
      // Releases the previous call's frame before receiving into it again.
      av_frame_unref(frame_.get());
      int rc = avcodec_receive_frame(decoder_.get(), frame_.get());
      if (rc == 0) {
        // A frame without samples is skipped and the decoder is asked again.
        if (frame_->nb_samples <= 0) continue;
        Result<std::vector<float>> samples = to_interleaved_float(*frame_);
        if (!samples.ok()) return fail(samples.error());
        ReaderSample read{false, std::move(samples).value(), std::nullopt, std::nullopt};
        if (frame_->sample_rate > 0) read.sample_rate = static_cast<std::uint32_t>(frame_->sample_rate);
        if (frame_->ch_layout.nb_channels > 0) read.channels = static_cast<std::uint32_t>(frame_->ch_layout.nb_channels);
        return read;
      }
      // EOF only comes after feed_decoder has sent the drain request, so every buffered frame has
      // already been returned. The end sample carries no data.
      if (rc == AVERROR_EOF) return ReaderSample{true, std::nullopt, std::nullopt, std::nullopt};
      // EAGAIN means the decoder wants input; any other code ends the read.
      if (rc != AVERROR(EAGAIN)) return failure(av_error_text(rc), kGenericFailure);
      if (Result<void> fed = feed_decoder(); !fed.ok()) return fail(fed.error());
    }
  }

 private:
  // One packet of the selected stream into the decoder; at the end of the file, the
  // drain request, so the decoder's last frames come out.
  Result<void> feed_decoder() {
    // Packets of other streams are discarded until one of the selected stream is sent, or the file
    // ends.
    while (true) {
      av_packet_unref(packet_.get());
      int rc = av_read_frame(format_.get(), packet_.get());
      if (rc == AVERROR_EOF) {
        // A null packet asks the decoder to drain. AVERROR_EOF here means an earlier call already
        // started the drain, so it is not treated as a failure.
        rc = avcodec_send_packet(decoder_.get(), nullptr);
        if (rc < 0 && rc != AVERROR_EOF) return failure(av_error_text(rc), kGenericFailure);
        return ok();
      }
      if (rc < 0) return failure(av_error_text(rc), kGenericFailure);
      if (packet_->stream_index != stream_->index) continue;
      rc = avcodec_send_packet(decoder_.get(), packet_.get());
      // The decoder has taken what it needs by now, so the packet is released at once.
      av_packet_unref(packet_.get());
      if (rc < 0) return failure(av_error_text(rc), kGenericFailure);
      return ok();
    }
  }

  // Members are destroyed in reverse order, so format_ is closed before the I/O context it reads
  // through is freed.
  std::unique_ptr<FileInput> input_;  // declared first: the format context reads through it
  FormatHandle format_;
  CodecHandle decoder_;
  // Allocated with the reader. A null here is reported by read_sample as out of memory, not at
  // construction.
  PacketHandle packet_{av_packet_alloc()};
  FrameHandle frame_{av_frame_alloc()};
  AVStream* stream_ = nullptr;
};

class FfmpegMediaPlatform final : public MediaPlatform {
 public:
  // Loads FFmpeg before counting the start, so a failed load leaves the count unchanged.
  Result<void> startup() override {
    if (auto prepared = prepare_ffmpeg(); !prepared) return failure(prepared.error(), kGenericFailure);
    startups_.fetch_add(1);
    return ok();
  }

  void shutdown() noexcept override {
    // Only the count changes; the assert catches more shutdowns than startups in builds where
    // asserts are active.
    [[maybe_unused]] int before = startups_.fetch_sub(1);
    assert(before > 0 && "shutdown without a matching startup");
  }

  Result<std::unique_ptr<SourceReader>> create_source_reader(const std::filesystem::path& path) override {
    // Our own descriptor rather than FFmpeg's protocols: a path that looks like a URL or
    // a pipe name is still just a file name, and nothing but a regular file is opened.
    Result<std::unique_ptr<FileInput>> input = FileInput::open(path);
    if (!input.ok()) return fail(std::move(input).error());
    AVFormatContext* raw = avformat_alloc_context();
    if (!raw) return failure("out of memory", kGenericFailure);
    raw->pb = (*input)->io();
    // Tells libavformat that pb is not its own to close: FileInput owns and frees it.
    raw->flags |= AVFMT_FLAG_CUSTOM_IO;
    refuse_nested_inputs(raw);
    // Only the last path component is passed; every byte comes through pb, never through this
    // name.
    std::string name = path.filename().string();
    int rc = avformat_open_input(&raw, name.c_str(), nullptr, nullptr);
    // On failure avformat_open_input frees the context itself, so raw goes into a handle only
    // after success.
    if (rc < 0) return failure(av_error_text(rc), open_code(rc));
    FormatHandle format(raw);
    // Probes the streams now, so codec parameters and durations are filled before any stream is
    // selected.
    rc = avformat_find_stream_info(raw, nullptr);
    if (rc < 0) return failure(av_error_text(rc), open_code(rc));
    return std::unique_ptr<SourceReader>(
        std::make_unique<FfmpegSourceReader>(std::move(input).value(), std::move(format)));
  }

  int startup_count() const noexcept override { return startups_.load(); }

 private:
  std::atomic<int> startups_{0};
};

}  // namespace

// One platform for the whole process, built on first use; C++ makes that initialisation
// thread-safe.
MediaPlatform& ffmpeg_media_platform() {
  static FfmpegMediaPlatform platform;
  return platform;
}

}  // namespace lumirel
