#include "audio/audio_decoder.h"

#include <algorithm>
#include <cerrno>

#include "audio/frame_time.h"
#include "audio/source_rate.h"
#include "platform/media/ffmpeg_handles.h"
#include "platform/media/ffmpeg_support.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/mathematics.h>
#include <libavutil/samplefmt.h>
}

namespace lumirel {

namespace {

// Decoders with an overlap between blocks (Vorbis, MP3, AAC) give no output, or
// output that is not yet right, for the first packet after a reset. Seeking this far
// ahead of the target and dropping the surplus makes the first kept buffer exact.
constexpr std::uint64_t kSeekPrerollMs = 200;

std::int64_t clamped_add(std::int64_t a, std::int64_t b) noexcept {
  std::int64_t sum;
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  return b > 0 ? INT64_MAX : INT64_MIN;
}

std::int64_t clamped_sub(std::int64_t a, std::int64_t b) noexcept {
  std::int64_t difference;
  if (!__builtin_sub_overflow(a, b, &difference)) return difference;
  return b < 0 ? INT64_MAX : INT64_MIN;
}

SampleFormat map_sample_format(int format) {
  switch (static_cast<AVSampleFormat>(format)) {
    case AV_SAMPLE_FMT_S16:
    case AV_SAMPLE_FMT_S16P: return SampleFormat::s16;
    case AV_SAMPLE_FMT_S32:
    case AV_SAMPLE_FMT_S32P: return SampleFormat::s32;
    case AV_SAMPLE_FMT_FLT:
    case AV_SAMPLE_FMT_FLTP: return SampleFormat::f32;
    default: return SampleFormat::unsupported;
  }
}

ChannelRole role_of(AVChannel ch) {
  switch (ch) {
    case AV_CHAN_FRONT_LEFT: case AV_CHAN_BACK_LEFT: case AV_CHAN_FRONT_LEFT_OF_CENTER:
    case AV_CHAN_SIDE_LEFT: case AV_CHAN_TOP_FRONT_LEFT: case AV_CHAN_TOP_BACK_LEFT:
    case AV_CHAN_STEREO_LEFT: case AV_CHAN_WIDE_LEFT: case AV_CHAN_SURROUND_DIRECT_LEFT:
    case AV_CHAN_TOP_SIDE_LEFT: case AV_CHAN_BOTTOM_FRONT_LEFT:
      return ChannelRole::left;
    case AV_CHAN_FRONT_RIGHT: case AV_CHAN_BACK_RIGHT: case AV_CHAN_FRONT_RIGHT_OF_CENTER:
    case AV_CHAN_SIDE_RIGHT: case AV_CHAN_TOP_FRONT_RIGHT: case AV_CHAN_TOP_BACK_RIGHT:
    case AV_CHAN_STEREO_RIGHT: case AV_CHAN_WIDE_RIGHT: case AV_CHAN_SURROUND_DIRECT_RIGHT:
    case AV_CHAN_TOP_SIDE_RIGHT: case AV_CHAN_BOTTOM_FRONT_RIGHT:
      return ChannelRole::right;
    case AV_CHAN_LOW_FREQUENCY: case AV_CHAN_LOW_FREQUENCY_2:
      return ChannelRole::lfe;
    default:
      return ChannelRole::centre;
  }
}

std::vector<ChannelRole> channel_roles_of(const AVChannelLayout& stated, int channels) {
  AVChannelLayout layout{};
  if (stated.order == AV_CHANNEL_ORDER_UNSPEC || stated.nb_channels != channels) {
    av_channel_layout_default(&layout, channels);
  } else {
    av_channel_layout_copy(&layout, &stated);
  }
  std::vector<ChannelRole> roles;
  for (int i = 0; i < channels; ++i) {
    roles.push_back(role_of(av_channel_layout_channel_from_index(&layout, i)));
  }
  av_channel_layout_uninit(&layout);
  return roles;
}

// The length only when the container states it: a duration FFmpeg guessed from the
// bit rate is no length, and AV_NOPTS_VALUE is no number.
std::optional<std::uint64_t> stated_frames(const AVFormatContext& fmt, const AVStream& st,
                                           std::uint32_t rate) {
  if (st.duration == AV_NOPTS_VALUE || st.duration <= 0) return std::nullopt;
  if (fmt.duration_estimation_method == AVFMT_DURATION_FROM_BITRATE) return std::nullopt;
  // INT64_MIN when the stated length does not fit in frames: no length either.
  const std::int64_t frames = av_rescale_q(st.duration, st.time_base, AVRational{1, static_cast<int>(rate)});
  if (frames <= 0) return std::nullopt;
  return static_cast<std::uint64_t>(frames);
}

int pick_default_audio_stream(const AVFormatContext& fmt) {
  int first = -1;
  for (unsigned i = 0; i < fmt.nb_streams; ++i) {
    const AVStream* st = fmt.streams[i];
    if (st->codecpar->codec_type != AVMEDIA_TYPE_AUDIO) continue;
    if (st->disposition & AV_DISPOSITION_ATTACHED_PIC) continue;
    if (st->disposition & AV_DISPOSITION_DEFAULT) return static_cast<int>(i);
    if (first < 0) first = static_cast<int>(i);
  }
  return first;
}

}  // namespace

std::uint32_t stated_or_default_rate(int stated) noexcept {
  return stated > 0 ? static_cast<std::uint32_t>(stated) : kDefaultSampleRate;
}

std::uint16_t stated_or_default_channels(int stated) noexcept {
  return stated > 0 && stated <= 0xFFFF ? static_cast<std::uint16_t>(stated) : kDefaultChannels;
}

struct DecoderHandle::Impl {
  MediaSourceStream source;  // declared first: the format context reads through it
  FormatHandle format;
  CodecHandle decoder;
  PacketHandle packet{av_packet_alloc()};
  FrameHandle frame{av_frame_alloc()};
  AVStream* stream = nullptr;
  std::uint32_t rate = kDefaultSampleRate;
  std::vector<const std::uint8_t*> planes;
  AVChannelLayout buffer_layout{};
  std::vector<ChannelRole> buffer_roles;
  bool buffer_roles_known = false;

  // After a seek: the frame (at `rate`, from the track's start) where output resumes;
  // buffers before it are dropped and the one across it is cut.
  std::optional<std::int64_t> resume_at_frame;
  // Where the next buffer starts when the decoder gives it no timestamp.
  std::optional<std::int64_t> next_buffer_frame;

  explicit Impl(MediaSourceStream s) : source(std::move(s)) {}
  ~Impl() { av_channel_layout_uninit(&buffer_layout); }

  std::int64_t start_pts() const {
    return stream->start_time == AV_NOPTS_VALUE ? 0 : stream->start_time;
  }
  std::int64_t pts_to_frames(std::int64_t pts) const {
    return av_rescale_q(clamped_sub(pts, start_pts()), stream->time_base, AVRational{1, static_cast<int>(rate)});
  }
  // The roles of a buffer's layout; worked out again only when the layout changes.
  std::span<const ChannelRole> roles_of(const AVChannelLayout& layout) {
    if (layout.nb_channels <= 2) return {};
    if (!buffer_roles_known || av_channel_layout_compare(&buffer_layout, &layout) != 0) {
      av_channel_layout_uninit(&buffer_layout);
      if (av_channel_layout_copy(&buffer_layout, &layout) < 0) return {};
      buffer_roles = channel_roles_of(layout, layout.nb_channels);
      buffer_roles_known = true;
    }
    return buffer_roles;
  }
  std::string read_failure(int code) const {
    if (code == AVERROR(EIO) && !source.last_read_error().empty()) return source.last_read_error();
    return av_error_text(code);
  }
};

DecoderHandle::DecoderHandle(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
DecoderHandle::DecoderHandle(DecoderHandle&&) noexcept = default;
DecoderHandle& DecoderHandle::operator=(DecoderHandle&&) noexcept = default;
DecoderHandle::~DecoderHandle() = default;

Result<DecoderHandle> open_audio_decoder(MediaSourceStream source, std::string_view extension_hint) {
  if (auto prepared = prepare_ffmpeg(); !prepared) return fail(std::string(kFailedToProbeFormat) + prepared.error());
  auto impl = std::make_unique<DecoderHandle::Impl>(std::move(source));
  if (!impl->packet || !impl->frame) return fail(std::string(kFailedToProbeFormat) + "out of memory");

  AVFormatContext* raw = avformat_alloc_context();
  if (!raw) return fail(std::string(kFailedToProbeFormat) + "out of memory");
  raw->pb = impl->source.io();
  raw->flags |= AVFMT_FLAG_CUSTOM_IO;
  refuse_nested_inputs(raw);
  // The name's extension is how FFmpeg takes a hint: it counts in the probe score
  // beside the content, it does not select the reader.
  std::string name = extension_hint.empty() ? "source" : "source." + std::string(extension_hint);
  int rc = avformat_open_input(&raw, name.c_str(), nullptr, nullptr);
  if (rc < 0) return fail(std::string(kFailedToProbeFormat) + impl->read_failure(rc));
  impl->format.reset(raw);
  rc = avformat_find_stream_info(raw, nullptr);
  if (rc < 0) return fail(std::string(kFailedToProbeFormat) + impl->read_failure(rc));

  int index = pick_default_audio_stream(*raw);
  if (index < 0) return fail(std::string(kNoAudioTrackFound));
  impl->stream = raw->streams[index];
  const AVCodecParameters& par = *impl->stream->codecpar;

  impl->rate = stated_or_default_rate(par.sample_rate);
  if (Result<void> rate = check_source_rate(impl->rate); !rate.ok()) {
    return fail(std::string(kFailedToCreateDecoder) + rate.error());
  }

  const AVCodec* codec = avcodec_find_decoder(par.codec_id);
  if (!codec) {
    return fail(std::string(kFailedToCreateDecoder) + "no decoder for " + avcodec_get_name(par.codec_id));
  }
  impl->decoder.reset(avcodec_alloc_context3(codec));
  if (!impl->decoder) return fail(std::string(kFailedToCreateDecoder) + "out of memory");
  rc = avcodec_parameters_to_context(impl->decoder.get(), &par);
  if (rc < 0) return fail(std::string(kFailedToCreateDecoder) + av_error_text(rc));
  impl->decoder->pkt_timebase = impl->stream->time_base;
  rc = avcodec_open2(impl->decoder.get(), codec, nullptr);
  if (rc < 0) return fail(std::string(kFailedToCreateDecoder) + av_error_text(rc));

  const std::uint16_t channels = stated_or_default_channels(par.ch_layout.nb_channels);

  DecoderHandle handle(std::move(impl));
  const DecoderHandle::Impl& in = *handle.impl_;
  handle.track_id = static_cast<std::uint32_t>(in.stream->index);
  handle.sample_rate = in.rate;
  handle.channels = channels;
  handle.n_frames = stated_frames(*in.format, *in.stream, in.rate);
  handle.channel_roles = channel_roles_of(par.ch_layout, channels);
  return handle;
}

Result<bool> DecoderHandle::read_packet() {
  Impl& in = *impl_;
  while (true) {
    av_packet_unref(in.packet.get());
    int rc = av_read_frame(in.format.get(), in.packet.get());
    if (rc == AVERROR_EOF) return false;
    if (rc < 0) return fail(in.read_failure(rc));
    if (in.packet->stream_index == in.stream->index) return true;
  }
}

Result<void> DecoderHandle::send_packet() {
  int rc = avcodec_send_packet(impl_->decoder.get(), impl_->packet.get());
  av_packet_unref(impl_->packet.get());
  // EAGAIN would mean buffers were left unreceived and this packet is lost; the loop
  // takes every buffer before it sends again, so it too is reported.
  if (rc < 0) return fail(av_error_text(rc));
  return ok();
}

Result<void> DecoderHandle::send_end_of_stream() {
  int rc = avcodec_send_packet(impl_->decoder.get(), nullptr);
  if (rc < 0 && rc != AVERROR_EOF) return fail(av_error_text(rc));
  return ok();
}

Result<std::optional<SampleBufferView>> DecoderHandle::receive_buffer() {
  Impl& in = *impl_;
  while (true) {
    av_frame_unref(in.frame.get());
    int rc = avcodec_receive_frame(in.decoder.get(), in.frame.get());
    if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return std::optional<SampleBufferView>{};
    if (rc < 0) return fail(av_error_text(rc));

    const AVFrame& f = *in.frame;
    std::int64_t frames = f.nb_samples;
    std::optional<std::int64_t> start = in.next_buffer_frame;
    if (f.best_effort_timestamp != AV_NOPTS_VALUE) start = in.pts_to_frames(f.best_effort_timestamp);
    // Timestamps come from the data: any sum of them may be near the limits.
    if (start) in.next_buffer_frame = clamped_add(*start, frames);

    std::int64_t skip = 0;
    if (in.resume_at_frame) {
      if (!start) {
        in.resume_at_frame.reset();  // no timestamps to cut by: take it as it comes
      } else if (clamped_add(*start, frames) <= *in.resume_at_frame) {
        continue;  // wholly before the seek target
      } else {
        skip = std::clamp<std::int64_t>(clamped_sub(*in.resume_at_frame, *start), 0, frames);
        in.resume_at_frame.reset();
      }
    }

    const bool planar = av_sample_fmt_is_planar(static_cast<AVSampleFormat>(f.format));
    const int channels = f.ch_layout.nb_channels;
    const int bytes = av_get_bytes_per_sample(static_cast<AVSampleFormat>(f.format));
    const std::size_t offset = static_cast<std::size_t>(skip) * bytes * (planar ? 1 : channels);
    in.planes.assign(planar ? channels : 1, nullptr);
    for (std::size_t p = 0; p < in.planes.size(); ++p) in.planes[p] = f.extended_data[p] + offset;

    SampleBufferView view;
    view.format = map_sample_format(f.format);
    view.planar = planar;
    view.channels = static_cast<std::uint16_t>(channels);
    view.frames = static_cast<std::size_t>(frames - skip);
    view.planes = in.planes;
    view.sample_rate = f.sample_rate > 0 ? static_cast<std::uint32_t>(f.sample_rate) : in.rate;
    view.roles = in.roles_of(f.ch_layout);
    return std::optional<SampleBufferView>(view);
  }
}

Result<std::uint64_t> DecoderHandle::seek(std::uint64_t time_ms) {
  Impl& in = *impl_;
  if (!in.source.is_seekable()) return fail("source is not seekable");
  time_ms = std::min(time_ms, kMaxSeekMs);
  // Rounded down, so the position reported is never past the request; never past the
  // stated end either, where a later request lands.
  std::uint64_t target_frames = ms_to_frames(time_ms, in.rate);
  if (n_frames) target_frames = std::min(target_frames, *n_frames);
  const AVRational ms{1, 1000};
  const std::uint64_t early_ms = time_ms > kSeekPrerollMs ? time_ms - kSeekPrerollMs : 0;
  const std::int64_t early_pts =
      clamped_add(in.start_pts(), av_rescale_q(static_cast<std::int64_t>(early_ms), ms, in.stream->time_base));
  int rc = avformat_seek_file(in.format.get(), in.stream->index, INT64_MIN, early_pts, early_pts, 0);
  if (rc < 0) return fail(av_error_text(rc));
  reset();
  in.resume_at_frame = static_cast<std::int64_t>(target_frames);
  return target_frames;
}

// Keeps a pending seek target: the loop resets the decoder right after seeking.
void DecoderHandle::reset() {
  avcodec_flush_buffers(impl_->decoder.get());
  impl_->next_buffer_frame.reset();
}

}  // namespace lumirel
