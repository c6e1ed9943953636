// Runs the program's twenty commands without a window: the real dispatcher, shared
// state and command bodies, driven line by line from standard input.
//
//   command_console [--radio-conf FILE | --address HOST[:PORT] [--password-file FILE]
//                   [--ca-file FILE]] [--virtual-device] [--sequential]
//
// Each input line is a command name, optionally followed by its argument object:
//
//   play_local_track {"path":"/music/a.flac","targetHz":432}
//   get_local_position
//
// Each answer is printed as one JSON line, {"ok":<answer>} or {"error":"<text>"}, in the
// order the answers arrive; each event to the page as {"event":"now-playing",
// "payload":<payload>}. The system's own lines go to standard error. Blank lines and
// lines starting with '#' are skipped. With --sequential every command is answered
// before the next line is read. At the end of the input the console waits for every
// answer, then ends, and whatever plays ends with it, as when the window closes.
//
// The radio settings come from radio.conf, by default
// $XDG_CONFIG_HOME/orvanta-lumirel/radio.conf (~/.config/... without XDG_CONFIG_HOME),
// read as the program reads it (group [radio], keys address, password and ca-file; a
// file holding a password must be private); or from the options. They are read when a
// network command first needs them: without them only those commands fail.
// The sound device is the system's (ALSA) unless --virtual-device is given, which plays
// into memory at the pace of the clock (it counts the frames and keeps none of them).

#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/log.h"
#include "main/app_state.h"
#include "main/command_environment.h"
#include "main/dispatcher.h"
#include "platform/sound/alsa_sound_device.h"
#include "platform/threads/wait_count.h"
#include "platform/events/event_sink.h"
#include "platform/memory/freed_memory.h"
#include "platform/net/radio_settings_file.h"
#include "platform/shell/call_router.h"
#include "platform/shell/invocation.h"
#include "platform/shell/managed_state.h"
#include "platform/sound/virtual_sound_device.h"

namespace {

using lumirel::RadioSettings;
using lumirel::Result;

// One writer for every line on standard output, so answers and events never mix.
class Output {
 public:
  void line(const std::string& text) {
    std::lock_guard lock(mutex_);
    std::cout << text << '\n' << std::flush;
  }

 private:
  std::mutex mutex_;
};

class StderrSink : public lumirel::log::Sink {
 public:
  void write(lumirel::log::Stream, std::string_view line) override {
    std::lock_guard lock(mutex_);
    std::cerr << line << '\n' << std::flush;
  }

 private:
  std::mutex mutex_;
};

class PrintingEvents : public lumirel::EventSink {
 public:
  explicit PrintingEvents(Output& out) : out_(out) {}
  Result<void> emit(std::string_view event, std::string_view payload_json) override {
    out_.line("{\"event\":" + nlohmann::json(std::string(event)).dump() + ",\"payload\":" +
              std::string(payload_json) + "}");
    return lumirel::ok();
  }

 private:
  Output& out_;
};

// The calls not answered yet, so the end of the input can wait for them.
using Pending = lumirel::WaitCount;

class PrintingReply : public lumirel::shell::ReplySink {
 public:
  PrintingReply(Output& out, Pending& pending) : out_(out), pending_(pending) { pending_.add(); }
  void resolve(std::string answer_json) override {
    out_.line("{\"ok\":" + answer_json + "}");
    pending_.remove();
  }
  void reject(std::string failure_text) override {
    out_.line("{\"error\":" + nlohmann::json(failure_text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) +
              "}");
    pending_.remove();
  }

 private:
  Output& out_;
  Pending& pending_;
};

std::string trimmed(std::string_view s) {
  const auto first = s.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(" \t\r\n");
  return std::string(s.substr(first, last - first + 1));
}

// The first line of a file, without its line end.
Result<std::string> read_password(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  if (!in || !std::getline(in, line)) return lumirel::fail("Cannot read the password file " + path);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

struct Options {
  std::optional<std::string> radio_conf;
  std::optional<std::string> address;
  std::optional<std::string> password_file;
  std::optional<std::string> ca_file;
  bool virtual_device = false;
  bool sequential = false;
};

std::optional<Options> parse_options(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    auto value = [&](std::optional<std::string>& into) {
      if (i + 1 >= argc) return false;
      into = argv[++i];
      return true;
    };
    if (a == "--radio-conf") {
      if (!value(o.radio_conf)) return std::nullopt;
    } else if (a == "--address") {
      if (!value(o.address)) return std::nullopt;
    } else if (a == "--password-file") {
      if (!value(o.password_file)) return std::nullopt;
    } else if (a == "--ca-file") {
      if (!value(o.ca_file)) return std::nullopt;
    } else if (a == "--virtual-device") {
      o.virtual_device = true;
    } else if (a == "--sequential") {
      o.sequential = true;
    } else {
      return std::nullopt;
    }
  }
  if (o.radio_conf && (o.address || o.password_file || o.ca_file)) return std::nullopt;
  if (!o.address && (o.password_file || o.ca_file)) return std::nullopt;
  return o;
}

lumirel::RadioSettingsSource radio_source(const Options& o) {
  if (!o.address) {
    return [path = o.radio_conf.value_or(lumirel::radio_settings_path())] {
      return lumirel::read_radio_settings_file(path);
    };
  }
  return [o]() -> Result<RadioSettings> {
    RadioSettings settings;
    settings.address = *o.address;
    settings.ca_file = o.ca_file;
    if (o.password_file) {
      Result<std::string> password = read_password(*o.password_file);
      if (!password.ok()) return lumirel::fail(std::move(password).error());
      settings.stream_password = std::move(password).value();
    }
    return settings;
  };
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<Options> options = parse_options(argc, argv);
  if (!options) {
    std::cerr << "usage: command_console [--radio-conf FILE | --address HOST[:PORT] [--password-file FILE] "
                 "[--ca-file FILE]] [--virtual-device] [--sequential]\n";
    return 2;
  }
  lumirel::keep_freed_memory_returnable();
  lumirel::log::set_sink(std::make_shared<StderrSink>());

  Output out;
  Pending pending;
  // The program's own devices unless told otherwise, so the console reaches the device
  // exactly as the program does.
  std::unique_ptr<lumirel::VirtualSoundDevice> virtual_device;
  lumirel::SoundDeviceProvider* devices = &lumirel::system_sound_devices();
  if (options->virtual_device) {
    virtual_device = std::make_unique<lumirel::VirtualSoundDevice>(lumirel::system_clock());
    virtual_device->accept(192000, lumirel::ShareMode::exclusive);
    devices = virtual_device.get();
  }
  lumirel::CommandEnvironment env{*devices, lumirel::system_clock(),
                                  lumirel::remember_radio_settings(radio_source(*options)),
                                  std::make_shared<PrintingEvents>(out), lumirel::make_beast_websocket_client()};
  lumirel::shell::ManagedState managed;
  if (auto r = managed.manage(std::make_shared<lumirel::AppState>(), "orvanta_lumirel::AppState"); !r.ok()) {
    std::cerr << r.error() << "\n";
    return 1;
  }

  std::string line;
  while (std::getline(std::cin, line)) {
    const std::string text = trimmed(line);
    if (text.empty() || text[0] == '#') continue;
    const auto space = text.find_first_of(" \t");
    std::string name = text.substr(0, space);
    std::string args = space == std::string::npos ? std::string("{}") : trimmed(std::string_view(text).substr(space));

    lumirel::shell::Reply reply(std::make_shared<PrintingReply>(out, pending), "The call was never answered");
    lumirel::shell::Reply kept = reply;  // answers a name the dispatcher does not know
    lumirel::shell::Invocation invocation{name, std::move(args), std::move(reply), &managed};
    // The window's text for such a name, so console and window answer alike.
    if (!lumirel::handle_invoke(std::move(invocation), env)) kept.reject(lumirel::shell::not_found_text(name));
    if (options->sequential) pending.wait_zero();
  }
  pending.wait_zero();
  // Playback threads are left running, as when the window closes: end at once, so none
  // of them meets a static destructor.
  std::cout.flush();
  std::cerr.flush();
#if defined(__SANITIZE_ADDRESS__)
  // _exit skips the leak check a sanitizer build makes at exit: make it here. What still
  // plays is reachable from its thread and is not reported; a leak ends with its report
  // and the sanitizer's exit status.
  __lsan_do_leak_check();
#endif
  _exit(0);
}
