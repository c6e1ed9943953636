// Talks to a radio server the way the commands do, for trying the network parts by hand
// against the station or the stand-in server.
//
//   radio_driver --address HOST[:PORT] [--ca-file FILE] [--password-file FILE] MODE [ARGS]
//
// The answer of a mode goes to standard output; the system's own lines and failure
// texts go to standard error. Exit status 0 on success, 1 on a failure, 2 on bad usage.
// The stream password is read from a file (or standard input with "-"), never taken
// from the command line, where other users of the machine could read it.

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/wav_writer.h"
#include "common/log.h"
#include "main/app_state.h"
#include "main/command_environment.h"
#include "main/stop_rule.h"
#include "main/stream_commands.h"
#include "ondemand/catalogue.h"
#include "ondemand/ondemand_session.h"
#include "platform/events/event_sink.h"
#include "platform/net/radio_settings.h"
#include "platform/sound/virtual_sound_device.h"
#include "platform/net/websocket_client.h"

namespace {

using lumirel::RadioSettings;

// The system's progress and failure lines, kept off standard output for the answer.
class StderrSink : public lumirel::log::Sink {
 public:
  void write(lumirel::log::Stream, std::string_view line) override { std::cerr << line << std::endl; }
};

struct Mode {
  std::string_view name;
  std::string_view usage;
  std::function<int(const RadioSettings&, std::span<const std::string>)> run;
};

int run_catalogue(const RadioSettings& settings, std::span<const std::string> args) {
  if (!args.empty()) {
    std::cerr << "catalogue takes no arguments\n";
    return 2;
  }
  auto answer = lumirel::fetch_ondemand_library(settings);
  if (!answer) {
    std::cerr << answer.error() << "\n";
    return 1;
  }
  std::cout << *answer << "\n";
  return 0;
}

// Every event to the page as one JSON line on standard output.
class PrintingEventSink : public lumirel::EventSink {
 public:
  lumirel::Result<void> emit(std::string_view event, std::string_view payload_json) override {
    std::lock_guard lock(mutex_);
    std::cout << "{\"event\":\"" << event << "\",\"payload\":" << payload_json << "}" << std::endl;
    return lumirel::ok();
  }

 private:
  std::mutex mutex_;
};


// The rate the output opened the device with ("initialize 192000 shared").
std::uint32_t opened_rate(const lumirel::VirtualDeviceRecord& record) {
  for (const auto& call : record.calls) {
    if (call.starts_with("initialize ") && !call.ends_with(" failed")) {
      return static_cast<std::uint32_t>(std::stoul(call.substr(11)));
    }
  }
  return 0;
}

// play_stream on a virtual device, N seconds of its output into a WAV file, then
// stop_stream, timed.
int run_live(const RadioSettings& settings, std::span<const std::string> args) {
  double seconds = -1;
  std::string out_path;
  for (std::size_t i = 0; i < args.size(); i += 2) {
    if (i + 1 >= args.size()) return -1;
    if (args[i] == "--seconds") {
      try {
        seconds = std::stod(args[i + 1]);
      } catch (const std::exception&) {
        return -1;
      }
    } else if (args[i] == "--out") {
      out_path = args[i + 1];
    } else {
      return -1;
    }
  }
  if (!(seconds > 0 && seconds < 3600) || out_path.empty()) return -1;

  lumirel::VirtualSoundDevice device(lumirel::system_clock());
  device.keep_samples(static_cast<std::uint64_t>(seconds * 192000) + 1);  // the most the file takes
  lumirel::AppState state;
  lumirel::CommandEnvironment env{device, lumirel::system_clock(), lumirel::fixed_radio_settings(settings), std::make_shared<PrintingEventSink>(),
                                  lumirel::make_beast_websocket_client()};
  auto answer = lumirel::play_stream(state, env);
  if (!answer) {
    std::cerr << answer.error() << "\n";
    return 1;
  }
  lumirel::system_clock().sleep_for(std::chrono::duration_cast<lumirel::Clock::duration>(
      std::chrono::duration<double>(seconds)));

  // The device is written up to 5 s ahead of what it plays: keep the first N seconds.
  lumirel::VirtualDeviceRecord record = device.record();
  const std::uint32_t rate = opened_rate(record);
  const auto started = std::chrono::steady_clock::now();
  lumirel::stop_stream(state, env);
  const auto answered = std::chrono::steady_clock::now();
  auto stream = state.live_streams->current();
  const bool ended = stream && stream->wait_threads_ended(std::chrono::seconds(60));
  const auto all_ended = std::chrono::steady_clock::now();
  auto ms = [&](auto t) { return std::chrono::duration_cast<std::chrono::milliseconds>(t - started).count(); };
  std::cerr << "[radio_driver] stop_stream answered after " << ms(answered) << " ms; ";
  if (ended) {
    std::cerr << "every stream thread had ended after " << ms(all_ended) << " ms\n";
  } else {
    std::cerr << "stream threads still running after " << ms(all_ended) << " ms\n";
  }

  std::span<const std::int32_t> samples = record.samples;
  const std::size_t wanted = static_cast<std::size_t>(seconds * rate) * 2;
  if (samples.size() > wanted) samples = samples.first(wanted);
  if (rate == 0 || !lumirel::tools::write_wav_s32(out_path, samples, rate)) {
    std::cerr << "cannot write " << out_path << "\n";
    return 1;
  }
  std::cerr << "[radio_driver] " << samples.size() / 2 << " frames at " << rate << " Hz written to " << out_path
            << "\n";
  return ended ? 0 : 1;
}

bool parse_number(const std::string& text, double& value) {
  char* end = nullptr;
  value = std::strtod(text.c_str(), &end);
  return end != text.c_str() && *end == '\0';
}

// Plays the track through the product's catalogue start into a virtual device at
// 192 kHz for up to `seconds` of real time, then stops it and writes what the device
// recorded.
int run_play_track(const RadioSettings& settings, std::span<const std::string> args) {
  if (args.empty()) {
    std::cerr << "play-track needs a URL\n";
    return 2;
  }
  const std::string url = args[0];
  double target_hz = 432.0, seconds = 10.0;
  std::string out_path;
  for (std::size_t i = 1; i < args.size(); i += 2) {
    if (i + 1 >= args.size()) return 2;
    const std::string& flag = args[i];
    const std::string& value = args[i + 1];
    if (flag == "--target-hz" && parse_number(value, target_hz)) continue;
    if (flag == "--seconds" && parse_number(value, seconds) && seconds > 0) continue;
    if (flag == "--out") {
      out_path = value;
      continue;
    }
    std::cerr << "play-track: bad option " << flag << "\n";
    return 2;
  }
  if (out_path.empty()) {
    std::cerr << "play-track needs --out FILE.wav\n";
    return 2;
  }

  constexpr std::uint32_t kRate = 192000;
  lumirel::Clock& clock = lumirel::system_clock();
  lumirel::VirtualSoundDevice device(clock);
  device.accept(kRate, lumirel::ShareMode::exclusive);
  device.keep_samples(lumirel::VirtualSoundDevice::kAllFrames);  // one track, written whole
  auto session = lumirel::start_ondemand_playback(url, target_hz, {device, clock, settings});
  if (!session) {
    std::cerr << session.error() << "\n";
    return 1;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!session->control->finished.load() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  lumirel::stop_ondemand_session(std::move(session).value(), clock);

  lumirel::VirtualDeviceRecord record = device.record();
  if (!lumirel::tools::write_wav_s32(out_path, record.samples, kRate)) {
    std::cerr << "cannot write " << out_path << "\n";
    return 1;
  }
  std::cout << "wrote " << record.frames_written() << " frames at " << kRate << " Hz to " << out_path << "\n";
  return 0;
}

const std::vector<Mode>& modes() {
  static const std::vector<Mode> table = {
      {"catalogue", "catalogue                 prints the fetch_ondemand_library answer", run_catalogue},
      {"live", "live --seconds N --out FILE.wav\n"
               "                            plays the live stream on a virtual device, records N s of its\n"
               "                            output, prints the now-playing events as JSON lines, stops it",
       run_live},
      {"play-track",
       "play-track URL --target-hz X --seconds N --out FILE.wav\n"
       "                            plays a catalogue track into a virtual 192 kHz device for N s\n"
       "                            (or to its end) and writes the recording",
       run_play_track},
  };
  return table;
}

int usage() {
  std::cerr << "usage: radio_driver --address HOST[:PORT] [--ca-file FILE] [--password-file FILE|-] MODE [ARGS]\n"
               "modes:\n";
  for (const auto& m : modes()) std::cerr << "  " << m.usage << "\n";
  return 2;
}

bool read_password(const std::string& file, std::string& password) {
  std::string text;
  if (file == "-") {
    text.assign(std::istreambuf_iterator<char>(std::cin), {});
  } else {
    std::ifstream in(file, std::ios::binary);
    if (!in) return false;
    text.assign(std::istreambuf_iterator<char>(in), {});
  }
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  password = std::move(text);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  RadioSettings settings;
  std::size_t i = 0;
  for (; i < args.size() && args[i].starts_with("--"); ++i) {
    const std::string& flag = args[i];
    if (i + 1 >= args.size()) return usage();
    const std::string& value = args[++i];
    if (flag == "--address") {
      settings.address = value;
    } else if (flag == "--ca-file") {
      settings.ca_file = value;
    } else if (flag == "--password-file") {
      if (!read_password(value, settings.stream_password)) {
        std::cerr << "cannot read the password file\n";
        return 2;
      }
    } else {
      return usage();
    }
  }
  if (settings.address.empty() || i >= args.size()) return usage();

  lumirel::log::set_sink(std::make_shared<StderrSink>());
  for (const auto& m : modes()) {
    if (m.name == args[i]) {
      int rc = m.run(settings, std::span<const std::string>(args).subspan(i + 1));
      return rc < 0 ? usage() : rc;
    }
  }
  return usage();
}
