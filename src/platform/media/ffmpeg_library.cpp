// FFmpeg is loaded when the first track is opened, not at start: its libraries and the
// dozens of codec libraries they link cost the idle window several MiB of relocated
// pages, and a window that never plays needs none of it. The program links these
// definitions instead of FFmpeg's; load_ffmpeg() looks up every one of them at once, so
// that a library or a function that is missing fails that load with a text, and never a
// call later.

#include "platform/media/ffmpeg_library.h"

#include <dlfcn.h>

#include <atomic>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <string>
#include <string_view>

#include "common/log.h"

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

#define LUMIREL_STRINGIFY_(x) #x
#define LUMIREL_STRINGIFY(x) LUMIREL_STRINGIFY_(x)

namespace lumirel {
namespace {

// The major version the program was built against: its ABI. libavformat brings the
// codec and utility libraries in as its own dependencies, and a look-up through its
// handle searches them too. Read through a volatile pointer, so that the optimiser knows
// nothing of the bytes and keeps no copy of them of its own inside a text: at -O3 GCC
// built "Cannot load …" from such a copy, and a program whose name had been changed
// (a build for another FFmpeg, as the tests make one) named the library it did not load.
const char* const volatile library_name = "libavformat.so." LUMIREL_STRINGIFY(LIBAVFORMAT_VERSION_MAJOR);

}  // namespace

const char* ffmpeg_library_name() noexcept { return library_name; }

}  // namespace lumirel

// Every FFmpeg function the program calls: X(return type, name, parameters, arguments).
#define LUMIREL_FFMPEG_FUNCTIONS(X) \
  X(int64_t, av_rescale_q, (int64_t a, AVRational bq, AVRational cq), (a, bq, cq)) \
  X(int, avcodec_send_packet, (AVCodecContext * avctx, const AVPacket* avpkt), (avctx, avpkt)) \
  X(void, av_packet_unref, (AVPacket * pkt), (pkt)) \
  X(void, av_channel_layout_uninit, (AVChannelLayout * channel_layout), (channel_layout)) \
  X(void, avio_context_free, (AVIOContext * *s), (s)) \
  X(AVIOContext*, avio_alloc_context,                                           \
    (unsigned char* buffer, int buffer_size, int write_flag, void* opaque,      \
     int (*read_packet)(void* opaque, uint8_t* buf, int buf_size),              \
     int (*write_packet)(void* opaque, uint8_t* buf, int buf_size),             \
     int64_t (*seek)(void* opaque, int64_t offset, int whence)),                \
    (buffer, buffer_size, write_flag, opaque, read_packet, write_packet, seek)) \
  X(int, avformat_open_input,                                                                   \
    (AVFormatContext * *ps, const char* url, const AVInputFormat* fmt, AVDictionary** options), \
    (ps, url, fmt, options))                                                                    \
  X(int, avformat_find_stream_info, (AVFormatContext * ic, AVDictionary** options), (ic, options)) \
  X(AVFormatContext*, avformat_alloc_context, (void), ()) \
  X(int, avcodec_receive_frame, (AVCodecContext * avctx, AVFrame* frame), (avctx, frame)) \
  X(int, avcodec_parameters_to_context, (AVCodecContext * codec, const AVCodecParameters* par), (codec, par)) \
  X(int, avcodec_open2,                                                     \
    (AVCodecContext * avctx, const AVCodec* codec, AVDictionary** options), \
    (avctx, codec, options))                                                \
  X(const char*, avcodec_get_name, (enum AVCodecID id), (id)) \
  X(const AVCodec*, avcodec_find_decoder, (enum AVCodecID id), (id)) \
  X(AVCodecContext*, avcodec_alloc_context3, (const AVCodec* codec), (codec)) \
  X(int, av_sample_fmt_is_planar, (enum AVSampleFormat sample_fmt), (sample_fmt)) \
  X(int, av_read_frame, (AVFormatContext * s, AVPacket* pkt), (s, pkt)) \
  X(AVPacket*, av_packet_alloc, (void), ()) \
  X(void*, av_malloc, (size_t size), (size)) \
  X(void, av_freep, (void* ptr), (ptr)) \
  X(void, av_free, (void* ptr), (ptr)) \
  X(void, av_frame_unref, (AVFrame * frame), (frame)) \
  X(AVFrame*, av_frame_alloc, (void), ()) \
  X(int, av_channel_layout_copy, (AVChannelLayout * dst, const AVChannelLayout* src), (dst, src)) \
  X(int, avformat_seek_file,                                                                        \
    (AVFormatContext * s, int stream_index, int64_t min_ts, int64_t ts, int64_t max_ts, int flags), \
    (s, stream_index, min_ts, ts, max_ts, flags))                                                   \
  X(void, avformat_close_input, (AVFormatContext * *s), (s)) \
  X(void, avcodec_free_context, (AVCodecContext * *avctx), (avctx)) \
  X(void, avcodec_flush_buffers, (AVCodecContext * avctx), (avctx)) \
  X(int, av_strerror, (int errnum, char* errbuf, size_t errbuf_size), (errnum, errbuf, errbuf_size)) \
  X(void, av_packet_free, (AVPacket * *pkt), (pkt)) \
  X(void, av_max_alloc, (size_t max), (max)) \
  X(void, av_log_set_level, (int level), (level)) \
  X(void, av_log_set_callback, (void (*callback)(void*, int, const char*, va_list)), (callback)) \
  X(enum AVSampleFormat, av_get_packed_sample_fmt, (enum AVSampleFormat sample_fmt), (sample_fmt)) \
  X(int, av_get_bytes_per_sample, (enum AVSampleFormat sample_fmt), (sample_fmt)) \
  X(void, av_frame_free, (AVFrame * *frame), (frame)) \
  X(void, av_channel_layout_default, (AVChannelLayout * ch_layout, int nb_channels), (ch_layout, nb_channels)) \
  X(int, av_channel_layout_compare, (const AVChannelLayout* chl, const AVChannelLayout* chl1), (chl, chl1)) \
  X(enum AVChannel, av_channel_layout_channel_from_index,      \
    (const AVChannelLayout* channel_layout, unsigned int idx), \
    (channel_layout, idx))                                     \

namespace lumirel {
namespace {

constexpr std::string_view kMediaTag = "[Media]";

// The functions of the loaded library, each with its header's type.
struct FfmpegFunctions {
#define LUMIREL_FFMPEG_SLOT(ret, name, params, args) decltype(&::name) name = nullptr;
  LUMIREL_FFMPEG_FUNCTIONS(LUMIREL_FFMPEG_SLOT)
#undef LUMIREL_FFMPEG_SLOT
};

std::mutex load_mutex;
FfmpegFunctions loaded_functions;  // written under load_mutex, before `loaded` is set
std::atomic<const FfmpegFunctions*> loaded{nullptr};

Result<void> load_functions(FfmpegFunctions& functions) {
  const char* const library = ffmpeg_library_name();
  void* handle = dlopen(library, RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = dlerror();
    return fail(std::string("Cannot load ") + library + ": " + (why ? why : "unknown reason"));
  }
  const auto missing = [library](const char* name) { return fail(std::string(library) + " has no " + name); };
#define LUMIREL_FFMPEG_RESOLVE(ret, name, params, args)                          \
  functions.name = reinterpret_cast<decltype(&::name)>(dlsym(handle, #name)); \
  if (!functions.name) return missing(#name);
  LUMIREL_FFMPEG_FUNCTIONS(LUMIREL_FFMPEG_RESOLVE)
#undef LUMIREL_FFMPEG_RESOLVE
  return ok();
}

// The loaded functions. Every caller has had load_ffmpeg() succeed first (through
// prepare_ffmpeg); one that has not is a bug, and ends here where it would crash.
const FfmpegFunctions& functions() noexcept {
  if (const FfmpegFunctions* table = loaded.load()) return *table;
  if (!load_ffmpeg()) std::abort();
  return *loaded.load();
}

}  // namespace

Result<void> load_ffmpeg() noexcept {
  if (loaded.load()) return ok();
  try {
    std::lock_guard lock(load_mutex);
    if (loaded.load()) return ok();
    FfmpegFunctions functions;
    // Not kept as the answer: a library installed meanwhile is found at the next track.
    if (auto found = load_functions(functions); !found) {
      log::err(std::string(kMediaTag) + " " + found.error());
      return found;
    }
    loaded_functions = functions;
    loaded.store(&loaded_functions);
    return ok();
  } catch (const std::exception& e) {
    return fail(std::string("Cannot load ") + ffmpeg_library_name() + ": " + e.what());
  }
}

}  // namespace lumirel

// Each definition has the header's signature (the compiler holds it to the declaration)
// and calls the library's function.
#define LUMIREL_FFMPEG_DEFINE(ret, name, params, args) \
  extern "C" ret name params { return lumirel::functions().name args; }
LUMIREL_FFMPEG_FUNCTIONS(LUMIREL_FFMPEG_DEFINE)
#undef LUMIREL_FFMPEG_DEFINE
