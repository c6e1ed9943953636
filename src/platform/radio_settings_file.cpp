/*
 * Reads the radio settings key file into a RadioSettings. The file is read whole, up to a size
 * cap, and parsed by GLib's key-file loader. The address is then checked character by character. A
 * password is accepted only when the file's mode gives group and others no access. A relative
 * ca-file is resolved against the file's folder. Every failure starts with "Radio settings: " and
 * names the file, never the password.
 */
#include "platform/radio_settings_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include <glib.h>

#include "platform/regular_file.h"

namespace lumirel {
namespace {

constexpr std::string_view kPrefix = "Radio settings: ";
// A settings file is a few lines; anything far larger is not one.
constexpr std::size_t kMaxFileBytes = 64 * 1024;

struct KeyFileFree {
  void operator()(GKeyFile* f) const { g_key_file_free(f); }
};

Failure settings_failure(const std::string& why) { return fail(std::string(kPrefix) + why); }

// Fills `info` from the open descriptor, so the later permission check looks at the same file that
// was read. The read stops at the size fstat gave, and a file that shrank meanwhile is cut to what
// arrived.
Result<std::string> read_private_text(const std::string& path, struct stat& info) {
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return settings_failure("cannot read " + path + ": " + std::strerror(errno));
  if (::fstat(fd.get(), &info) != 0) return settings_failure("cannot read " + path + ": " + std::strerror(errno));
  // A directory or device is refused here, after open and before any read.
  if (!S_ISREG(info.st_mode)) return settings_failure("cannot read " + path + ": not a regular file");
  if (static_cast<std::size_t>(info.st_size) > kMaxFileBytes) return settings_failure(path + " is too large");
  std::string text(static_cast<std::size_t>(info.st_size), '\0');
  std::size_t got = 0;
  while (got < text.size()) {
    ssize_t n = ::read(fd.get(), text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return settings_failure("cannot read " + path + ": " + std::strerror(errno));
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  text.resize(got);
  return text;
}

// With no GError asked for, a missing key and a value GLib cannot read both come back as null, and
// both give nullopt.
std::optional<std::string> string_value(GKeyFile* file, const char* key) {
  gchar* value = g_key_file_get_string(file, kRadioSettingsGroup.data(), key, nullptr);
  if (!value) return std::nullopt;
  std::string text(value);
  g_free(value);
  return text;
}

// host, host:port or [v6]:port; no scheme, user, path or blanks, which would change
// what the addresses built from it point at.
bool valid_address(const std::string& address) {
  if (address.empty()) return false;
  for (char c : address) {
    bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                   c == '-' || c == ':' || c == '[' || c == ']';
    if (!allowed) return false;
  }
  return true;
}

std::string folder_of(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

}  // namespace

std::string radio_settings_path() {
  return std::string(g_get_user_config_dir()) + "/orvanta-lumirel/radio.conf";
}

Result<RadioSettings> read_radio_settings_file(const std::string& path) {
  struct stat info {};
  auto text = read_private_text(path, info);
  if (!text) return fail(text.error());

  // The deleter frees the key file on every early return below.
  std::unique_ptr<GKeyFile, KeyFileFree> file(g_key_file_new());
  GError* error = nullptr;
  // GLib's parse messages quote the offending line, which may be the password's: only
  // say that the file is malformed.
  if (!g_key_file_load_from_data(file.get(), text->data(), text->size(), G_KEY_FILE_NONE, &error)) {
    g_error_free(error);
    return settings_failure(path + " is not a valid settings file (expected a [radio] group with key = value lines)");
  }
  if (!g_key_file_has_group(file.get(), kRadioSettingsGroup.data()))
    return settings_failure(path + " has no [radio] group");

  RadioSettings settings;
  auto address = string_value(file.get(), "address");
  // An absent address and "address =" with nothing after it give the same failure.
  if (!address || address->empty()) return settings_failure(path + " has no address");
  if (!valid_address(*address))
    return settings_failure("the address in " + path + " must be a host name or host:port (no https://, no path)");
  settings.address = std::move(*address);

  settings.stream_password = string_value(file.get(), "password").value_or("");
  // Only a non-empty password demands a private file. Any group or other bit fails, so mode 0640
  // fails and 0600 passes.
  if (!settings.stream_password.empty() && (info.st_mode & (S_IRWXG | S_IRWXO)) != 0)
    return settings_failure(path + " holds the stream password but other users may read it; make it private with: chmod 600 " + path);

  // An empty ca-file counts as none, leaving ca_file unset.
  if (auto ca = string_value(file.get(), "ca-file"); ca && !ca->empty()) {
    // With path "/cfg/radio.conf" and "ca-file = ca.pem" this gives "/cfg/ca.pem". A path without
    // a slash resolves against ".".
    std::string ca_path = ca->front() == '/' ? *ca : folder_of(path) + "/" + *ca;
    // Only readability is checked here. The file's content is not looked at.
    if (::access(ca_path.c_str(), R_OK) != 0)
      return settings_failure("the ca-file " + ca_path + " named in " + path + " cannot be read: " + std::strerror(errno));
    settings.ca_file = std::move(ca_path);
  }
  return settings;
}

}  // namespace lumirel
