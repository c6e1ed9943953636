#pragma once
// The radio server's settings as the listener writes them: a key file
// $XDG_CONFIG_HOME/orvanta-lumirel/radio.conf with a group [radio] holding `address`
// (host or host:port), `password` (the live stream's) and optionally `ca-file` (a PEM
// authority for a station with its own; relative to the file's folder). Read when the
// first command needs it; a failure names the file and never carries the password.

#include <string>

#include "common/result.h"
#include "platform/net/radio_settings.h"

namespace lumirel {

inline constexpr std::string_view kRadioSettingsGroup = "radio";

// $XDG_CONFIG_HOME (or ~/.config) + "/orvanta-lumirel/radio.conf".
std::string radio_settings_path();

// Fails with "Radio settings: " and the reason: the file is missing, unreadable or no
// regular file (never waiting on a FIFO), is no key file, lacks the group or the
// address, holds a value that is not UTF-8 or has a backslash that starts no escape, has
// a malformed address, names a ca-file that cannot be read, or holds a password while
// other users may read it.
Result<RadioSettings> read_radio_settings_file(const std::string& path);

}  // namespace lumirel
