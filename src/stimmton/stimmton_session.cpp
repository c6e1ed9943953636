#include "stimmton/stimmton_session.h"

#include <cstdio>
#include <string>
#include <utility>

#include "common/log.h"
#include "pitch/concert_pitch.h"
#include "stimmton/stimmton_generator.h"

namespace lumirel {

StimmtonSession::StimmtonSession(StimmtonSession&& other) noexcept
    : output(std::exchange(other.output, std::nullopt)),
      stop_flag(std::move(other.stop_flag)),
      tone_thread(std::exchange(other.tone_thread, std::nullopt)) {}

StimmtonSession& StimmtonSession::operator=(StimmtonSession&& other) noexcept {
  if (this != &other) {
    drop();
    output = std::exchange(other.output, std::nullopt);
    stop_flag = std::move(other.stop_flag);
    tone_thread = std::exchange(other.tone_thread, std::nullopt);
  }
  return *this;
}

StimmtonSession::~StimmtonSession() { drop(); }

void StimmtonSession::drop() noexcept {
  if (stop_flag) stop_flag->store(true);
  output.reset();       // raises the output's stop flag; its thread ends by itself
  tone_thread.reset();  // detaches
  stop_flag.reset();
}

Result<StimmtonSession> start_stimmton_session(double hz, SoundDeviceProvider& devices, Clock& clock,
                                               std::shared_ptr<std::atomic<bool>> stop_flag) {
  // The tone is the listener's A4: a value outside the range is a mistyped pitch, and
  // sounds as noise, silence or a tone no instrument tunes to.
  if (!is_concert_pitch(hz)) return fail(std::string(kInvalidStimmtonPitch));
  char a4_line[64];
  std::snprintf(a4_line, sizeof a4_line, "[Stimmton] A4 = %.2f Hz", hz);
  log::out(a4_line);

  const OutputMode mode = select_output_mode(devices);
  Result<WasapiOutput> started = start_wasapi_output(mode.rate, mode.exclusive, devices, clock);
  if (!started.ok()) return fail(std::move(started).error());
  // A device that cannot be opened fails the start before any tone is made; a stop
  // meanwhile ends the wait at once.
  if (Result<void> opened =
          wait_until_opened(started.value(), kOutputOpenWait, [&stop_flag] { return stop_flag->load(); });
      !opened.ok())
    return fail(std::move(opened).error());
  log::out("[Stimmton] Audio: " + std::to_string(mode.rate / 1000) + " kHz, " +
           (mode.exclusive ? "WASAPI Exclusive" : "WASAPI Shared"));

  StimmtonSession session;
  session.output = std::move(started).value();
  // std::function needs a copyable body, so the move-only sending end rides in a
  // shared holder; the body moves it out, and it is dropped when the tone ends.
  auto sender = std::make_shared<ChunkSender>(take_chunk_sender(*session.output));
  session.stop_flag = std::move(stop_flag);

  // The tone ends only when it is stopped (or its output has gone), never at an end of
  // its own: its output must cut what the device holds, not drain it. So the queue is
  // kept open by a second sending end until the output's stop flag is up; a queue that
  // closed first would be drained, seconds of tone while the device buffer fills.
  Result<ThreadHandle> thread = spawn_thread(
      std::string(kStimmtonThreadName),
      [sender, stop_flag = session.stop_flag, output_stop = session.output->stop, hz, rate = mode.rate]() {
        ChunkSender keeps_queue_open = sender->clone();
        run_stimmton_generator(std::move(*sender), stop_flag, hz, rate);
        if (output_stop) output_stop->store(true);
      });
  if (!thread.ok()) {
    // Dropping the session raises the output's stop flag: its thread releases the
    // device and ends by itself.
    return fail("Failed to spawn stimmton thread: " + std::move(thread).error());
  }
  session.tone_thread = std::move(thread).value();
  return session;
}

Result<StimmtonSession> start_stimmton_session(double hz, SoundDeviceProvider& devices, Clock& clock) {
  return start_stimmton_session(hz, devices, clock, std::make_shared<std::atomic<bool>>(false));
}

void stop_stimmton_session(StimmtonSession session) {
  if (session.stop_flag) session.stop_flag->store(true);

  // The fade-out runs through the output queue, so the tone thread is waited for
  // before the output stops. A device that silently stopped taking audio would keep
  // the tone blocked in its send for ever; after a bounded wait, stop the output
  // first: that fails the pending send and the tone thread ends.
  if (session.tone_thread) {
    ThreadHandle tone = std::move(*session.tone_thread);
    session.tone_thread.reset();
    if (!tone.join_for(kStimmtonFadeOutWait)) {
      if (session.output) {
        WasapiOutput output = std::move(*session.output);
        session.output.reset();
        stop_wasapi_output(std::move(output));
      }
      if (!tone.join_for(kStimmtonToneEndWait)) log::err(kStimmtonToneLeft);  // the handle detaches
    }
  }

  if (session.output) {
    WasapiOutput output = std::move(*session.output);
    session.output.reset();
    stop_wasapi_output(std::move(output));
  }
  log::out(kStimmtonStopped);
}

}  // namespace lumirel
