// FFmpeg is loaded when the first track is opened, not at start: its libraries and the
// dozens of codec libraries they link cost the idle window several MiB of relocated
// pages, and a window that never plays needs none of it. The program links these
// definitions instead of FFmpeg's; each finds its function in the loaded library on its
// first call.

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/mathematics.h>
#include <libavutil/mem.h>
#include <libavutil/samplefmt.h>
}

namespace {

#define LUMIREL_STRINGIFY_(x) #x
#define LUMIREL_STRINGIFY(x) LUMIREL_STRINGIFY_(x)
// The major version the program was built against: its ABI. libavformat brings the
// codec and utility libraries in as its own dependencies, and a look-up through its
// handle searches them too.
constexpr const char* kLibrary = "libavformat.so." LUMIREL_STRINGIFY(LIBAVFORMAT_VERSION_MAJOR);

void* library() {
  static void* handle = nullptr;
  static std::once_flag once;
  std::call_once(once, [] {
    handle = dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
      // A dependency of the package: without it no track can be opened at all.
      std::fprintf(stderr, "[Media] Cannot load %s: %s\n", kLibrary, dlerror());
      std::abort();
    }
  });
  return handle;
}

template <class Function>
Function* symbol(const char* name) {
  void* found = dlsym(library(), name);
  if (!found) {
    std::fprintf(stderr, "[Media] %s has no %s\n", kLibrary, name);
    std::abort();
  }
  return reinterpret_cast<Function*>(found);
}

}  // namespace

// Each definition has the header's signature (the compiler holds it to the declaration)
// and calls the library's function, looked up once.
#define LUMIREL_FFMPEG(ret, name, params, args)                             \
  extern "C" ret name params {                                              \
    static auto* const real = symbol<decltype(name)>(#name);                \
    return real args;                                                       \
  }

LUMIREL_FFMPEG(int64_t, av_rescale_q, (int64_t a, AVRational bq, AVRational cq), (a, bq, cq))
LUMIREL_FFMPEG(int, avcodec_send_packet, (AVCodecContext * avctx, const AVPacket* avpkt), (avctx, avpkt))
LUMIREL_FFMPEG(void, av_packet_unref, (AVPacket * pkt), (pkt))
LUMIREL_FFMPEG(void, av_channel_layout_uninit, (AVChannelLayout * channel_layout), (channel_layout))
LUMIREL_FFMPEG(void, avio_context_free, (AVIOContext * *s), (s))
LUMIREL_FFMPEG(AVIOContext*, avio_alloc_context,
               (unsigned char* buffer, int buffer_size, int write_flag, void* opaque,
                int (*read_packet)(void* opaque, uint8_t* buf, int buf_size),
                int (*write_packet)(void* opaque, uint8_t* buf, int buf_size),
                int64_t (*seek)(void* opaque, int64_t offset, int whence)),
               (buffer, buffer_size, write_flag, opaque, read_packet, write_packet, seek))
LUMIREL_FFMPEG(int, avformat_open_input,
               (AVFormatContext * *ps, const char* url, const AVInputFormat* fmt, AVDictionary** options),
               (ps, url, fmt, options))
LUMIREL_FFMPEG(int, avformat_find_stream_info, (AVFormatContext * ic, AVDictionary** options), (ic, options))
LUMIREL_FFMPEG(AVFormatContext*, avformat_alloc_context, (void), ())
LUMIREL_FFMPEG(int, avcodec_receive_frame, (AVCodecContext * avctx, AVFrame* frame), (avctx, frame))
LUMIREL_FFMPEG(int, avcodec_parameters_to_context, (AVCodecContext * codec, const AVCodecParameters* par),
               (codec, par))
LUMIREL_FFMPEG(int, avcodec_open2, (AVCodecContext * avctx, const AVCodec* codec, AVDictionary** options),
               (avctx, codec, options))
LUMIREL_FFMPEG(const char*, avcodec_get_name, (enum AVCodecID id), (id))
LUMIREL_FFMPEG(const AVCodec*, avcodec_find_decoder, (enum AVCodecID id), (id))
LUMIREL_FFMPEG(AVCodecContext*, avcodec_alloc_context3, (const AVCodec* codec), (codec))
LUMIREL_FFMPEG(int, av_sample_fmt_is_planar, (enum AVSampleFormat sample_fmt), (sample_fmt))
LUMIREL_FFMPEG(int, av_read_frame, (AVFormatContext * s, AVPacket* pkt), (s, pkt))
LUMIREL_FFMPEG(AVPacket*, av_packet_alloc, (void), ())
LUMIREL_FFMPEG(void*, av_malloc, (size_t size), (size))
LUMIREL_FFMPEG(void, av_freep, (void* ptr), (ptr))
LUMIREL_FFMPEG(void, av_free, (void* ptr), (ptr))
LUMIREL_FFMPEG(void, av_frame_unref, (AVFrame * frame), (frame))
LUMIREL_FFMPEG(AVFrame*, av_frame_alloc, (void), ())
LUMIREL_FFMPEG(int, av_channel_layout_copy, (AVChannelLayout * dst, const AVChannelLayout* src), (dst, src))
LUMIREL_FFMPEG(int, avformat_seek_file,
               (AVFormatContext * s, int stream_index, int64_t min_ts, int64_t ts, int64_t max_ts, int flags),
               (s, stream_index, min_ts, ts, max_ts, flags))
LUMIREL_FFMPEG(void, avformat_close_input, (AVFormatContext * *s), (s))
LUMIREL_FFMPEG(void, avcodec_free_context, (AVCodecContext * *avctx), (avctx))
LUMIREL_FFMPEG(void, avcodec_flush_buffers, (AVCodecContext * avctx), (avctx))
LUMIREL_FFMPEG(int, av_strerror, (int errnum, char* errbuf, size_t errbuf_size), (errnum, errbuf, errbuf_size))
LUMIREL_FFMPEG(void, av_packet_free, (AVPacket * *pkt), (pkt))
LUMIREL_FFMPEG(void, av_max_alloc, (size_t max), (max))
LUMIREL_FFMPEG(void, av_log_set_level, (int level), (level))
LUMIREL_FFMPEG(void, av_log_set_callback, (void (*callback)(void*, int, const char*, va_list)), (callback))
LUMIREL_FFMPEG(enum AVSampleFormat, av_get_packed_sample_fmt, (enum AVSampleFormat sample_fmt), (sample_fmt))
LUMIREL_FFMPEG(int, av_get_bytes_per_sample, (enum AVSampleFormat sample_fmt), (sample_fmt))
LUMIREL_FFMPEG(void, av_frame_free, (AVFrame * *frame), (frame))
LUMIREL_FFMPEG(void, av_channel_layout_default, (AVChannelLayout * ch_layout, int nb_channels), (ch_layout, nb_channels))
LUMIREL_FFMPEG(int, av_channel_layout_compare, (const AVChannelLayout* chl, const AVChannelLayout* chl1), (chl, chl1))
LUMIREL_FFMPEG(enum AVChannel, av_channel_layout_channel_from_index,
               (const AVChannelLayout* channel_layout, unsigned int idx), (channel_layout, idx))
