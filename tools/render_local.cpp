// Plays a local file through the product's local start into a virtual sound device and
// writes what the device recorded (stereo, signed 32-bit, at the device rate) to a WAV
// file. The system's own lines are printed as it runs. A developer's tool, not part of
// the product: the device plays on a manual clock, so rendering runs as fast as the
// chain does.
//
//   render_local <input> <output.wav> [--source-hz HZ] [--target-hz HZ] [--schumann]
//                [--rate 192000|96000]

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <thread>

#include "support/wav_writer.h"
#include "local/local_session.h"
#include "platform/sound/virtual_sound_device.h"
#include "schumann/schumann_switch.h"

namespace {

using namespace lumirel;


int usage() {
  std::cerr << "usage: render_local <input> <output.wav> [--source-hz HZ] [--target-hz HZ] [--schumann] "
               "[--rate 192000|96000]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> positional;
  std::optional<double> source_hz;
  double target_hz = 432.0;
  bool schumann = false;
  std::uint32_t rate = 192000;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&]() -> std::optional<std::string> {
      if (i + 1 >= argc) return std::nullopt;
      return std::string(argv[++i]);
    };
    if (arg == "--source-hz" || arg == "--target-hz" || arg == "--rate") {
      std::optional<std::string> v = value();
      if (!v) return usage();
      char* end = nullptr;
      double number = std::strtod(v->c_str(), &end);
      if (end == v->c_str() || *end != '\0') return usage();
      if (arg == "--source-hz") source_hz = number;
      if (arg == "--target-hz") target_hz = number;
      if (arg == "--rate") rate = static_cast<std::uint32_t>(number);
    } else if (arg == "--schumann") {
      schumann = true;
    } else if (arg.rfind("--", 0) == 0) {
      return usage();
    } else {
      positional.push_back(arg);
    }
  }
  if (positional.size() != 2) return usage();
  if (schumann != is_schumann_enabled()) flip_schumann_enabled();

  ManualClock clock(system_clock().unix_seconds());
  VirtualSoundDevice device(clock);
  device.accept(rate, ShareMode::exclusive);
  device.keep_samples(VirtualSoundDevice::kAllFrames);  // one file, written whole

  Result<LocalSession> session = start_local_playback(positional[0], source_hz, target_hz, {device, clock});
  if (!session.ok()) {
    std::cerr << session.error() << "\n";
    return 1;
  }
  while (!session->control->finished.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // The output plays out its buffer and lets the device go by itself once decoding is over.
  if (!device.wait_until([](const VirtualDeviceRecord& r) { return r.open_clients == 0; }, std::chrono::minutes(5))) {
    std::cerr << "the output did not release the device\n";
    return 1;
  }
  stop_local_session(std::move(session).value(), clock);

  VirtualDeviceRecord record = device.record();
  if (!lumirel::tools::write_wav_s32(positional[1], record.samples, rate)) {
    std::cerr << "cannot write " << positional[1] << "\n";
    return 1;
  }
  std::cout << "wrote " << record.frames_written() << " frames at " << rate << " Hz to " << positional[1] << "\n";
  return 0;
}
