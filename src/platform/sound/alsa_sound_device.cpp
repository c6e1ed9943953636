#include "platform/sound/alsa_sound_device.h"

#include <alsa/asoundlib.h>
#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <mutex>

namespace lumirel {
namespace {

// The system whose calls fail here, as the failure texts name it.
constexpr std::string_view kAlsa = "ALSA";

// ALSA's negative error codes, as the device-error texts callers read.
std::uint32_t code_for(int err) {
  switch (-err) {
    case ENODEV:
    case ENXIO:
    case EBADFD:
    case EIO:
      return device_error::kDeviceInvalidated;  // unplugged, removed or its driver gone
    case ESTRPIPE:
      return device_error::kResourcesInvalidated;  // suspended
    case EBUSY:
      return device_error::kDeviceInUse;
    case EINVAL:
      return device_error::kUnsupportedFormat;
    case ENOENT:
      return device_error::kNotFound;
    default:
      return device_error::kFail;
  }
}

Failure alsa_failure(int err, std::string_view what = {}) {
  std::string message = what.empty() ? std::string(snd_strerror(err)) : std::string(what) + ": " + snd_strerror(err);
  return fail(device_error_text(kAlsa, code_for(err), message));
}

// ALSA prints its own complaints on standard error; they would mix with the system's
// tagged lines, and every failure reaches the caller as a text anyway.
void quiet_alsa_errors(const char*, int, const char*, int, const char*, ...) {}

// Polls for room when a write finds none (it should not: callers write only the free
// room), bounded so a stalled device fails instead of hanging the output thread.
constexpr int kRoomWaitMs = 100;
constexpr int kRoomWaitsMax = 50;

// One open PCM, shared by the client and its render client; closed when both are gone.
struct Pcm {
  snd_pcm_t* handle = nullptr;
  snd_pcm_uframes_t buffer_frames = 0;
  snd_pcm_uframes_t period_frames = 0;
  unsigned rate = 0;
  // Until then less than a period of room is free, by the last position read: the device
  // cannot play faster than its rate, so asking before then would only cost a query.
  std::chrono::steady_clock::time_point full_until{};
  ~Pcm() {
    if (handle) snd_pcm_close(handle);
  }
};

// The period asked for: the device (or the sound server, whose request size it
// becomes) reports progress and wakes its client once per period, so short periods cost
// hundreds of wake-ups a second for nothing, with a 5-second buffer to play from.
constexpr unsigned kPeriodUs = 100'000;

// Sets when the stream starts by itself (at `threshold` frames queued) and how much
// room counts as free (`avail_min`).
int set_software_params(snd_pcm_t* pcm, snd_pcm_uframes_t threshold, snd_pcm_uframes_t avail_min) {
  snd_pcm_sw_params_t* sw = nullptr;
  snd_pcm_sw_params_alloca(&sw);
  int err = snd_pcm_sw_params_current(pcm, sw);
  if (err < 0) return err;
  if ((err = snd_pcm_sw_params_set_start_threshold(pcm, sw, threshold)) < 0) return err;
  if ((err = snd_pcm_sw_params_set_avail_min(pcm, sw, avail_min)) < 0) return err;
  return snd_pcm_sw_params(pcm, sw);
}

class AlsaRenderClient : public RenderClient {
 public:
  explicit AlsaRenderClient(std::shared_ptr<Pcm> pcm) : pcm_(std::move(pcm)) {}

  Result<void> write_frames(std::span<const std::int32_t> samples, std::uint32_t frames) override {
    if (samples.size() != std::size_t{frames} * 2) {
      return fail(device_error_text(kAlsa, device_error::kInvalidSize, "The data does not fill whole 2-channel frames"));
    }
    const std::int32_t* data = samples.data();
    snd_pcm_uframes_t remaining = frames;
    int waits = 0;
    while (remaining > 0) {
      snd_pcm_sframes_t n = snd_pcm_writei(pcm_->handle, data, remaining);
      if (n > 0) {
        data += n * 2;
        remaining -= static_cast<snd_pcm_uframes_t>(n);
        continue;
      }
      if (n == -EAGAIN || n == 0) {
        if (++waits > kRoomWaitsMax) {
          return fail(device_error_text(kAlsa, device_error::kFail, "The device takes no more data"));
        }
        snd_pcm_wait(pcm_->handle, kRoomWaitMs);
        continue;
      }
      if (n == -EPIPE) {
        // Underrun: the device played silence; prepare it again and go on.
        int err = snd_pcm_prepare(pcm_->handle);
        if (err < 0) return alsa_failure(err);
        continue;
      }
      return alsa_failure(static_cast<int>(n));
    }
    return ok();
  }

 private:
  std::shared_ptr<Pcm> pcm_;
};

class AlsaAudioClient : public AudioClient {
 public:
  explicit AlsaAudioClient(AlsaDeviceNames names) : names_(std::move(names)) {}

  Result<void> initialize(const StreamParams& params) override {
    if (pcm_) return fail(device_error_text(kAlsa, device_error::kNotInitialized, "The stream is already open"));
    const bool exclusive = params.mode == ShareMode::exclusive;
    const std::string& name = exclusive ? names_.exclusive : names_.shared;
    auto pcm = std::make_shared<Pcm>();
    // Non-blocking: a busy hardware device must refuse at once instead of waiting to be
    // free, and writes never block (the caller only writes the free room).
    int err = snd_pcm_open(&pcm->handle, name.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
    if (err < 0) {
      pcm->handle = nullptr;
      return alsa_failure(err, "Cannot open \"" + name + "\"");
    }
    snd_pcm_t* h = pcm->handle;
    snd_pcm_hw_params_t* hw = nullptr;
    snd_pcm_hw_params_alloca(&hw);
    const StreamFormat& f = params.format;
    unsigned rate = f.rate;
    unsigned buffer_us = static_cast<unsigned>(params.buffer_duration_100ns / 10);
    int dir = 0;
    if ((err = snd_pcm_hw_params_any(h, hw)) < 0) return alsa_failure(err);
    if ((err = snd_pcm_hw_params_set_access(h, hw, SND_PCM_ACCESS_RW_INTERLEAVED)) < 0)
      return alsa_failure(err, "Interleaved access");
    if (f.channels != 2 || f.bits_per_sample != 32) return alsa_failure(-EINVAL, "Stream format");
    if ((err = snd_pcm_hw_params_set_format(h, hw, SND_PCM_FORMAT_S32_LE)) < 0)
      return alsa_failure(err, "Sample format S32_LE");
    if ((err = snd_pcm_hw_params_set_channels(h, hw, f.channels)) < 0) return alsa_failure(err, "2 channels");
    if (exclusive && (err = snd_pcm_hw_params_set_rate_resample(h, hw, 0)) < 0)
      return alsa_failure(err, "Rate without resampling");
    if ((err = snd_pcm_hw_params_set_rate(h, hw, rate, 0)) < 0)
      return alsa_failure(err, "Rate " + std::to_string(rate) + " Hz");
    if ((err = snd_pcm_hw_params_set_buffer_time_near(h, hw, &buffer_us, &dir)) < 0)
      return alsa_failure(err, "Buffer time");
    unsigned period_us = kPeriodUs;
    dir = 0;
    if ((err = snd_pcm_hw_params_set_period_time_near(h, hw, &period_us, &dir)) < 0)
      return alsa_failure(err, "Period time");
    if ((err = snd_pcm_hw_params(h, hw)) < 0) return alsa_failure(err, "Hardware parameters");
    // The granted size is the buffer the caller works with, even when less than 5 s.
    if ((err = snd_pcm_hw_params_get_buffer_size(hw, &pcm->buffer_frames)) < 0) return alsa_failure(err);
    if ((err = snd_pcm_hw_params_get_period_size(hw, &pcm->period_frames, &dir)) < 0) return alsa_failure(err);
    // A device of one or two long periods still takes writes before it runs nearly dry.
    pcm->period_frames = std::min(pcm->period_frames, pcm->buffer_frames / 2);
    pcm->rate = rate;
    // The stream runs as soon as a frame is queued, also again after an underrun, so
    // the next write after a gap goes on playing. (Holding it back until Start would
    // make the sound server wait for a full buffer before it plays anything.)
    // Room counts from one period on: writes then come a period at a time, not a few
    // frames each time the device moved on.
    if ((err = set_software_params(h, 1, pcm->period_frames)) < 0) return alsa_failure(err, "Software parameters");
    // Prepare again so a plug-in that read the thresholds when the hardware parameters
    // were set (the sound server's prebuffer) takes the new ones.
    if ((err = snd_pcm_prepare(h)) < 0) return alsa_failure(err, "Prepare");
    pcm_ = std::move(pcm);
    return ok();
  }

  Result<std::uint32_t> buffer_size_frames() override {
    if (!pcm_) return not_open();
    return static_cast<std::uint32_t>(pcm_->buffer_frames);
  }

  Result<std::uint32_t> current_padding_frames() override {
    if (!pcm_) return not_open();
    if (std::chrono::steady_clock::now() < pcm_->full_until) return static_cast<std::uint32_t>(pcm_->buffer_frames);
    // The position as last reported (by the driver's period interrupt, or the sound
    // server's own updates to its plug-in), without a round trip to either: at worst it
    // lags by a period, which reads as more padding, never as room that is not there.
    snd_pcm_sframes_t avail = snd_pcm_avail_update(pcm_->handle);
    if (avail == -EPIPE) {
      // Underrun: the buffer ran empty and the device played silence. Not an error.
      int err = snd_pcm_prepare(pcm_->handle);
      if (err < 0) return alsa_failure(err);
      return std::uint32_t{0};
    }
    if (avail < 0) return alsa_failure(static_cast<int>(avail));
    auto a = static_cast<snd_pcm_uframes_t>(avail);
    if (a >= pcm_->buffer_frames) return std::uint32_t{0};
    // Less than a period of room reads as full, so the caller waits and then writes a
    // period's worth at once. Over-stating the padding by under a period is safe: it only
    // lengthens a drain by that much.
    if (a < pcm_->period_frames) {
      const auto to_period = std::chrono::microseconds((pcm_->period_frames - a) * 1'000'000 / pcm_->rate);
      pcm_->full_until = std::chrono::steady_clock::now() + to_period;
      return static_cast<std::uint32_t>(pcm_->buffer_frames);
    }
    return static_cast<std::uint32_t>(pcm_->buffer_frames - a);
  }

  Result<std::unique_ptr<RenderClient>> render_client() override {
    if (!pcm_) return not_open();
    return std::unique_ptr<RenderClient>(std::make_unique<AlsaRenderClient>(pcm_));
  }

  Result<void> start() override {
    if (!pcm_) return not_open();
    // Frames written before Start have started the stream already; with nothing written
    // the first write starts it.
    return ok();
  }

  Result<void> stop() override {
    if (!pcm_) return not_open();
    int err = snd_pcm_drop(pcm_->handle);
    pcm_->full_until = {};  // the buffer is empty now
    if (err < 0) return alsa_failure(err);
    return ok();
  }

 private:
  static Failure not_open() {
    return fail(device_error_text(kAlsa, device_error::kNotInitialized, "The stream is not initialized"));
  }

  AlsaDeviceNames names_;
  std::shared_ptr<Pcm> pcm_;
};

class AlsaEndpoint : public AudioEndpoint {
 public:
  explicit AlsaEndpoint(AlsaDeviceNames names) : names_(std::move(names)) {}
  Result<std::unique_ptr<AudioClient>> activate() override {
    return std::unique_ptr<AudioClient>(std::make_unique<AlsaAudioClient>(names_));
  }

 private:
  AlsaDeviceNames names_;
};

class AlsaSoundDevices : public SoundDeviceProvider {
 public:
  explicit AlsaSoundDevices(AlsaDeviceNames names) : names_(std::move(names)) {
    static std::once_flag quiet;
    std::call_once(quiet, [] { snd_lib_error_set_handler(&quiet_alsa_errors); });
  }

  // ALSA names its devices; which card answers is settled when the stream is opened.
  Result<std::unique_ptr<AudioEndpoint>> default_render_endpoint() override {
    return std::unique_ptr<AudioEndpoint>(std::make_unique<AlsaEndpoint>(names_));
  }

  void request_time_critical_priority() override {
    // A fixed real-time priority, below the kernel's threaded interrupts (50), so the
    // output cannot starve them. Without the right to it (no CAP_SYS_NICE, no rtprio
    // limit) the call fails and the thread keeps its normal priority.
    sched_param p{};
    p.sched_priority = 40;
    pthread_setschedparam(pthread_self(), SCHED_FIFO, &p);
  }

 private:
  AlsaDeviceNames names_;
};

}  // namespace

std::unique_ptr<SoundDeviceProvider> make_alsa_sound_devices(AlsaDeviceNames names) {
  return std::make_unique<AlsaSoundDevices>(std::move(names));
}

SoundDeviceProvider& system_sound_devices() {
  // Never destroyed: an output thread left inside the device may still use it while the
  // process exits.
  static SoundDeviceProvider* const devices = make_alsa_sound_devices().release();
  return *devices;
}

}  // namespace lumirel
