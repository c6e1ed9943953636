#include "platform/net/radio_settings_file.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>

namespace lumirel {
namespace {

namespace fs = std::filesystem;

constexpr const char* kPassword = "s3cr3t-Passw0rd";

class RadioSettingsFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::path(::testing::TempDir()) / ("radio_settings_" + std::to_string(::getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
    path = (dir / "radio.conf").string();
  }
  void TearDown() override { fs::remove_all(dir); }

  void write(const std::string& text, mode_t mode = 0600) {
    std::ofstream(path) << text;
    ::chmod(path.c_str(), mode);
  }
  fs::path dir;
  std::string path;
};

TEST_F(RadioSettingsFileTest, ReadsAddressPasswordAndCaFile) {
  std::ofstream(dir / "ca.pem") << "-----BEGIN CERTIFICATE-----\n";
  write(std::string("# the station\n[radio]\naddress = radio.example.org:8443\npassword = ") + kPassword +
        "\nca-file = ca.pem\n");
  auto settings = read_radio_settings_file(path);
  ASSERT_TRUE(settings.ok()) << settings.error();
  EXPECT_EQ(settings->address, "radio.example.org:8443");
  EXPECT_EQ(settings->stream_password, kPassword);
  EXPECT_EQ(settings->ca_file, (dir / "ca.pem").string());

  // Key-file escapes: \s keeps a leading blank, \\ is one backslash.
  write("[radio]\naddress = a.example\npassword = \\sa\\\\b\n");
  settings = read_radio_settings_file(path);
  ASSERT_TRUE(settings.ok()) << settings.error();
  EXPECT_EQ(settings->stream_password, " a\\b");

  write("[radio]\naddress=127.0.0.1:9000\n");
  settings = read_radio_settings_file(path);
  ASSERT_TRUE(settings.ok()) << settings.error();
  EXPECT_EQ(settings->stream_password, "");
  EXPECT_FALSE(settings->ca_file.has_value());
}

TEST_F(RadioSettingsFileTest, FailuresNameTheFileAndNeverThePassword) {
  struct Case {
    const char* name;
    std::string text;  // empty: no file at all
    mode_t mode;
    std::string error;
  } cases[] = {
      {"missing file", "", 0600, "cannot read " + path + ": No such file or directory"},
      {"no key file", std::string("address: x\npassword ") + kPassword + "\n", 0600,
       path + " is not a valid settings file (expected a [radio] group with key = value lines)"},
      {"key outside a group", std::string("password = ") + kPassword + "\n", 0600,
       path + " is not a valid settings file (expected a [radio] group with key = value lines)"},
      {"other group", "[station]\naddress = x\n", 0600, path + " has no [radio] group"},
      {"no address", std::string("[radio]\npassword = ") + kPassword + "\n", 0600, path + " has no address"},
      {"address with scheme", std::string("[radio]\naddress = https://radio.example.org\npassword = ") + kPassword + "\n",
       0600, "the address in " + path + " must be a host name or host:port (no https://, no path)"},
      {"address with path", "[radio]\naddress = radio.example.org/x?y=\n", 0600,
       "the address in " + path + " must be a host name or host:port (no https://, no path)"},
      {"address with user", "[radio]\naddress = ovr@radio.example.org\n", 0600,
       "the address in " + path + " must be a host name or host:port (no https://, no path)"},
      {"readable by others", std::string("[radio]\naddress = a.example\npassword = ") + kPassword + "\n", 0644,
       path + " holds the stream password but other users may read it; make it private with: chmod 600 " + path},
      {"password not UTF-8", std::string("[radio]\naddress = a.example\npassword = ") + kPassword + "\xff\xfe\n", 0600,
       "the password in " + path + " is not valid UTF-8 text"},
      {"password with a stray backslash", std::string("[radio]\naddress = a.example\npassword = ") + kPassword + "\\x\n",
       0600, "the password in " + path + " holds a backslash that starts no escape (\\s, \\n, \\t, \\r or \\\\)"},
      {"password ending in a backslash", std::string("[radio]\naddress = a.example\npassword = ") + kPassword + "\\\n",
       0600, "the password in " + path + " holds a backslash that starts no escape (\\s, \\n, \\t, \\r or \\\\)"},
      {"missing ca-file", std::string("[radio]\naddress = a.example\npassword = ") + kPassword + "\nca-file = /nonexistent/ca.pem\n",
       0600, "the ca-file /nonexistent/ca.pem named in " + path + " cannot be read: No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(path);
    if (!c.text.empty()) write(c.text, c.mode);
    auto r = read_radio_settings_file(path);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "Radio settings: " + c.error);
    EXPECT_EQ(r.error().find(kPassword), std::string::npos);
  }
}

TEST_F(RadioSettingsFileTest, AFifoInPlaceOfTheFileFailsWithoutWaitingForAWriter) {
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  auto read = std::async(std::launch::async, [this] { return read_radio_settings_file(path); });
  const bool answered = read.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  if (!answered) {
    // Lets a reader that waits for a writer go, so that the test ends.
    const int writer = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
    if (writer >= 0) ::close(writer);
  }
  EXPECT_TRUE(answered) << "the read waited for a writer";
  auto r = read.get();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Radio settings: cannot read " + path + ": Not a regular file");
}

TEST_F(RadioSettingsFileTest, TheFileLivesInTheUsersConfigFolder) {
  // GLib reads XDG_CONFIG_HOME once per process, so only the file name is checked here.
  EXPECT_TRUE(radio_settings_path().ends_with("/orvanta-lumirel/radio.conf")) << radio_settings_path();
}

}  // namespace
}  // namespace lumirel
