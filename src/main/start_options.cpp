/*
 * Reads the test switches of a build with automation and recognizes the version-only call of a
 * trial start. Both look only at argv, and an unknown argument is never an error.
 */
#include "main/start_options.h"

#include <algorithm>
#include <string_view>

#include "common/whole_number.h"
#include "platform/updater/trial_start.h"

namespace lumirel {

StartOptions read_start_options(int argc, const char* const* argv, bool automation_build) {
  StartOptions options;
  // With argc of 0, argv + 1 would pass the end, so such a call keeps the defaults.
  if (!automation_build || argc < 1) return options;
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  if (std::find(args.begin(), args.end(), "--automation") == args.end()) return options;
  const auto value = [](std::string_view arg, std::string_view name) -> std::optional<std::string> {
    if (!arg.starts_with(name)) return std::nullopt;
    return std::string(arg.substr(name.size()));
  };
  options.run.allow_automation = true;
  for (std::string_view arg : args) {
    // Every argument, including --automation and any unknown one, is passed on to a restart.
    options.restart_arguments.emplace_back(arg);
    if (auto v = value(arg, "--test-foreign-origin=")) options.run.test_foreign_origin = *v;
    if (auto v = value(arg, "--test-update-endpoint=")) options.update_endpoint = *v;
    if (auto v = value(arg, "--test-update-ca=")) options.update_ca_file = *v;
    if (auto v = value(arg, "--test-update-pubkey=")) options.update_pubkey = *v;
    if (auto v = value(arg, "--test-update-uid=")) options.update_uid = parse_whole_number<uid_t>(*v);
  }
  return options;
}

bool prints_version_only(int argc, const char* const* argv) {
  // Exactly one argument is required, so the switch together with --automation makes an ordinary
  // start.
  return argc == 2 && argv[1] != nullptr && std::string_view(argv[1]) == kPrintVersionSwitch;
}

}  // namespace lumirel
