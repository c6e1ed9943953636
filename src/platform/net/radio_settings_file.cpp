#include "platform/net/radio_settings_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>

#include <glib.h>

#include "platform/files/regular_file.h"

namespace lumirel {
namespace {

constexpr std::string_view kPrefix = "Radio settings: ";
// A settings file is a few lines; anything far larger is not one.
constexpr std::size_t kMaxFileBytes = 64 * 1024;

struct KeyFileFree {
  void operator()(GKeyFile* f) const { g_key_file_free(f); }
};

Failure settings_failure(const std::string& why) { return fail(std::string(kPrefix) + why); }

Result<std::string> read_private_text(const std::string& path, struct stat& info) {
  // Opened as every local file is: a FIFO or a device in its place must fail at once,
  // not hold the settings (and every network command behind them) until a writer comes.
  auto opened = open_regular_file(path);
  if (!opened) return settings_failure("cannot read " + path + ": " + opened.error());
  FileDescriptor fd = std::move(*opened);
  if (::fstat(fd.get(), &info) != 0) return settings_failure("cannot read " + path + ": " + std::strerror(errno));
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

// None for a key that is not there. A value GLib cannot read (not UTF-8, or a backslash
// that starts no escape) fails: read as empty or guessed, a password would only earn the
// server's refusal. GLib's own messages quote the value, so the texts are our own.
Result<std::optional<std::string>> string_value(GKeyFile* file, const std::string& path, const char* key) {
  if (!g_key_file_has_key(file, kRadioSettingsGroup.data(), key, nullptr)) return std::optional<std::string>();
  GError* error = nullptr;
  gchar* value = g_key_file_get_string(file, kRadioSettingsGroup.data(), key, &error);
  const bool unreadable = error != nullptr || value == nullptr;
  const bool not_utf8 = error && error->domain == G_KEY_FILE_ERROR && error->code == G_KEY_FILE_ERROR_UNKNOWN_ENCODING;
  if (error) g_error_free(error);
  if (unreadable) {
    g_free(value);
    if (not_utf8) return settings_failure("the " + std::string(key) + " in " + path + " is not valid UTF-8 text");
    return settings_failure("the " + std::string(key) + " in " + path +
                            " holds a backslash that starts no escape (\\s, \\n, \\t, \\r or \\\\)");
  }
  std::string text(value);
  g_free(value);
  return std::optional<std::string>(std::move(text));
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
  auto address = string_value(file.get(), path, "address");
  if (!address) return fail(address.error());
  if (!*address || (*address)->empty()) return settings_failure(path + " has no address");
  if (!valid_address(**address))
    return settings_failure("the address in " + path + " must be a host name or host:port (no https://, no path)");
  settings.address = std::move(**address);

  auto password = string_value(file.get(), path, "password");
  if (!password) return fail(password.error());
  settings.stream_password = password->value_or("");
  if (!settings.stream_password.empty() && (info.st_mode & (S_IRWXG | S_IRWXO)) != 0)
    return settings_failure(path + " holds the stream password but other users may read it; make it private with: chmod 600 " + path);

  auto ca_value = string_value(file.get(), path, "ca-file");
  if (!ca_value) return fail(ca_value.error());
  if (const std::optional<std::string>& ca = *ca_value; ca && !ca->empty()) {
    std::string ca_path = ca->front() == '/' ? *ca : folder_of(path) + "/" + *ca;
    if (::access(ca_path.c_str(), R_OK) != 0)
      return settings_failure("the ca-file " + ca_path + " named in " + path + " cannot be read: " + std::strerror(errno));
    settings.ca_file = std::move(ca_path);
  }
  return settings;
}

}  // namespace lumirel
