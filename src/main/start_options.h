#pragma once
// How this run departs from the released program. Only a build with automation reads
// its arguments, and only when `--automation` is one of them: it lets WebDriver drive
// the window, and with it the test switches count: --test-foreign-origin=URL lets the
// window show one outside origin, and --test-update-endpoint=URL, --test-update-ca=FILE
// and --test-update-pubkey=BASE64 point the self-update at a test host with a key made
// for the test, and --test-update-uid=UID names the user the updater takes itself to run
// as (the window tests run as root, which the updater refuses). Without `--automation` every argument is ignored, so a build that has
// automation in it behaves as a release build unless a test drives it.

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/shell/application_builder.h"

namespace lumirel {

struct StartOptions {
  shell::RunOptions run;
  std::optional<std::string> update_endpoint;
  std::optional<std::string> update_ca_file;
  std::optional<std::string> update_pubkey;
  std::optional<uid_t> update_uid;
  // What a restart passes on: a released program none, a test run what it was given,
  // so that the new program is driven and updated the same way.
  std::vector<std::string> restart_arguments;
};

// `automation_build`: the build has automation in it (LUMIREL_AUTOMATION).
StartOptions read_start_options(int argc, const char* const* argv, bool automation_build);

// Whether the one argument is kPrintVersionSwitch (platform/updater/trial_start.h): in
// every build the program then loads FFmpeg, prints its version and ends, before
// anything else, so an update can try a new file. Any other argument beside it makes it
// an ordinary start.
bool prints_version_only(int argc, const char* const* argv);

}  // namespace lumirel
