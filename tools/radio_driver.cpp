// Talks to a radio server the way the commands do, for trying the network parts by hand
// against the station or the stand-in server.
//
//   radio_driver --address HOST[:PORT] [--ca-file FILE] [--password-file FILE] MODE [ARGS]
//
// The answer of a mode goes to standard output; the system's own lines and failure
// texts go to standard error. Exit status 0 on success, 1 on a failure, 2 on bad usage.
// The stream password is read from a file (or standard input with "-"), never taken
// from the command line, where other users of the machine could read it.

#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/log.h"
#include "ondemand/catalogue.h"
#include "platform/radio_settings.h"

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

const std::vector<Mode>& modes() {
  static const std::vector<Mode> table = {
      {"catalogue", "catalogue                 prints the fetch_ondemand_library answer", run_catalogue},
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
    if (m.name == args[i]) return m.run(settings, std::span<const std::string>(args).subspan(i + 1));
  }
  return usage();
}
