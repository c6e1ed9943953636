// test-labels: network
// The updater against the stand-in update host: what it offers, what it installs, and
// that every refusal leaves the program byte for byte as it was, with no new file beside it.
#include "platform/updater/updater.h"

#include <elf.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>

#include "platform/updater/base64.h"
#include "platform/updater/staged_executable.h"
#include "support/elf_fixtures.h"
#include "support/minisign_cli.h"
#include "support/radio_server.h"
#include "support/temp_dir.h"

namespace lumirel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using testing_support::MinisignForm;
using testing_support::MinisignKeyPair;
using testing_support::mode_of;
using testing_support::names_in;
using testing_support::RadioServer;

// The path the release is served under. release() points the linux entry at it, and an empty
// server_.requests(kReleasePath) proves no download was made.
constexpr const char* kReleasePath = "/updates/orvanta-lumirel-1.0.1";

// Like the checks test's helper, but it also sets size and machine; tests pass 300000 for a large
// file and a foreign machine for another processor.
std::string make_build(std::optional<std::string> version, std::size_t size = 0, std::uint16_t machine = 0) {
  testing_support::ElfFixture fixture;
  fixture.version = std::move(version);
  fixture.size = size;
  fixture.machine = machine;
  return testing_support::make_elf_program(fixture);
}

// Built once; reset_program writes it back, and expect_untouched compares the program against it
// byte for byte.
const std::string kOldBuild = make_build("1.0.0");
// Long enough to arrive in several pieces.
const std::string kNewBuild = make_build("1.0.1", 300000);

// rfind with a start of 0 only matches at position 0, so this is a prefix test, used where the
// tail of an error message varies.
bool starts_with(const std::string& text, std::string_view prefix) { return text.rfind(prefix, 0) == 0; }

class UpdaterTest : public ::testing::Test {
 protected:
  // The keys are made once, in a directory that outlives every test: ours_ is what the updater
  // trusts, and theirs_ signs releases it must refuse.
  static void SetUpTestSuite() {
    keys_ = new testing_support::TempDir();
    ours_ = testing_support::make_minisign_key(keys_->path(), "ours");
    theirs_ = testing_support::make_minisign_key(keys_->path(), "theirs");
  }
  // Deletes the key directory after the last test and resets the pointer to null.
  static void TearDownTestSuite() {
    delete keys_;
    keys_ = nullptr;
  }

  // Each test gets its own server and install directory; the ASSERT stops the test before it uses
  // a server that did not start.
  void SetUp() override {
    ASSERT_TRUE(server_.start());
    exe_ = install_dir_.file("orvanta-lumirel");
    reset_program();
  }

  // Writes the old build back with mode 0755 and a plain owner, and user_ takes that owner's uid
  // so the ownership check passes by default. Tests that install several times call it between
  // cases.
  void reset_program() {
    testing_support::write_file(exe_, kOldBuild);
    fs::permissions(exe_, fs::perms(0755));
    user_ = testing_support::owned_by_a_plain_user(exe_);
  }

  // The defaults shared by every test; tweak runs last, so a case can override any option, such as
  // a timeout, the uid or the running image.
  std::unique_ptr<Updater> updater(const std::function<void(UpdaterOptions&)>& tweak = {}) {
    UpdaterOptions options;
    options.current_version = parse_semantic_version("1.0.0").value();
    options.executable_path = exe_;
    options.running_image = exe_;
    options.effective_uid = user_;
    // These keys select "linux-x86_64-bin" in release(); another test shows a plain "linux-x86_64"
    // entry is accepted too.
    options.target_keys = update_target_keys("linux", "x86_64", "bin");
    options.ca_file = server_.ca_file();
    options.connect_timeout = 20s;
    options.head_timeout = 20s;
    options.idle_timeout = 20s;
    // The fixtures are no programs that could run: the trial start is a stand-in that
    // notes what it was given.
    options.trial_start = [this](int fd, const SemanticVersion& offered, const StopCheck&) -> Result<void> {
      // Each call records the descriptor's bytes, access mode, permission bits and the offered
      // version, then runs during_trial_ if one is set, and answers with trial_answer_.
      trials_.push_back(trial_of(fd, offered));
      if (during_trial_) during_trial_();
      return trial_answer_;
    };
    // Shared with the test, which reads back which file identity the updater registered as the
    // previous program.
    options.kept_previous = kept_;
    if (tweak) tweak(options);
    auto u = Updater::create(make_updater_settings(server_.address(), ours_.setting), options);
    EXPECT_TRUE(u.ok()) << u.error();
    // A failed create is reported by the EXPECT and yields nullptr; the forked child checks for
    // that before using it.
    return u.ok() ? std::move(u).value() : nullptr;
  }

  static std::string sign(const std::string& bytes, MinisignForm form = MinisignForm::prehashed,
                          const MinisignKeyPair& key = ours_, const std::string& comment = "release 1.0.1") {
    // The counter gives each signed file its own name in the suite-wide key directory.
    static int counter = 0;
    const auto file = keys_->file("signed-" + std::to_string(counter++));
    testing_support::write_file(file, bytes);
    // The comment argument becomes the trusted comment; "release 1.0.1" is the default that the
    // changed-comment case alters.
    return testing_support::minisign_sign(key, file, form, comment);
  }

  std::string url(std::string_view path) const { return "https://" + server_.address() + std::string(path); }

  // Replaces the manifest the server answers with. The same command with "body" sends raw text
  // instead, and with neither the host answers 404.
  void publish(const json& manifest) { server_.command({{"cmd", "update_manifest"}, {"manifest", manifest}}); }

  void serve(const std::string& bytes, const char* path = kReleasePath) {
    // The body travels Base64-encoded inside the JSON command, so binary ELF bytes survive the
    // trip.
    server_.command({{"cmd", "update_file"}, {"path", path}, {"body_b64", encode_base64(bytes)}});
  }

  // Holds a Windows entry the updater must ignore and the linux entry it must pick. The pub_date
  // carries a +01:00 offset, which the record converts to UTC.
  json release(std::string signature, std::string version = "1.0.1") {
    return {{"version", version},
            {"notes", "Neue Stimmungen"},
            {"pub_date", "2026-03-14T10:30:00+01:00"},
            {"platforms",
             {{"windows-x86_64-nsis", {{"url", url("/updates/setup.exe")}, {"signature", "w"}}},
              {"linux-x86_64-bin", {{"url", url(kReleasePath)}, {"signature", std::move(signature)}}}}}};
  }

  UpdateRecord check_offers(Updater& u) {
    auto record = u.check();
    EXPECT_TRUE(record.ok()) << record.error();
    EXPECT_TRUE(record.ok() && record->has_value()) << "no update offered";
    // With no offer it returns an empty record, so the EXPECTs above report the failure and the
    // test goes on.
    return record.ok() && record->has_value() ? **record : UpdateRecord{};
  }

  // The program as it was and nothing beside it.
  void expect_untouched() {
    EXPECT_EQ(testing_support::read_file(exe_), kOldBuild);
    EXPECT_EQ(mode_of(exe_), 0755u);
    EXPECT_EQ(names_in(install_dir_.path()), std::vector<std::string>{"orvanta-lumirel"});
  }

  // The new program in place, the old one kept beside it for a restart that fails.
  void expect_installed(const std::string& bytes) {
    EXPECT_EQ(testing_support::read_file(exe_), bytes);
    EXPECT_EQ(mode_of(exe_), 0755u);
    EXPECT_EQ(names_in(install_dir_.path()),
              (std::vector<std::string>{".orvanta-lumirel.previous", "orvanta-lumirel"}));
    EXPECT_EQ(testing_support::read_file(install_dir_.file(".orvanta-lumirel.previous")), kOldBuild);
  }

  // What the trial start was handed.
  struct Trial {
    std::string bytes;
    bool read_only = false;
    unsigned mode = 0;
    std::string offered;
  };
  static Trial trial_of(int fd, const SemanticVersion& offered) {
    Trial trial;
    char buffer[65536];
    ssize_t n;
    // pread from an explicit offset leaves the descriptor's own position untouched. The loop ends
    // at end of file (0) or on an error (-1).
    for (off_t at = 0; (n = ::pread(fd, buffer, sizeof buffer, at)) > 0; at += n) trial.bytes.append(buffer, n);
    // Reads the access mode from the status flags; the trial must get the file with no writer.
    trial.read_only = (::fcntl(fd, F_GETFL) & O_ACCMODE) == O_RDONLY;
    struct stat facts {};
    // Only the permission bits, so 0700 means the owner may read, write and run it and nobody else
    // may do anything.
    if (::fstat(fd, &facts) == 0) trial.mode = facts.st_mode & 07777;
    trial.offered = to_string(offered);
    return trial;
  }

  static inline testing_support::TempDir* keys_ = nullptr;
  static inline MinisignKeyPair ours_, theirs_;
  RadioServer server_;
  testing_support::TempDir install_dir_;
  fs::path exe_;
  uid_t user_ = 0;  // who the updater is told runs it: the program file's owner
  std::vector<Trial> trials_;
  // Every trial start answers with this: fail(...) refuses a release and ok() lets it through.
  Result<void> trial_answer_;
  std::function<void()> during_trial_;
  // A fresh KeptPrevious per test; an empty kept() means no previous file was registered.
  std::shared_ptr<KeptPrevious> kept_ = std::make_shared<KeptPrevious>();
};

// Progress events in order: Started, a Progress per piece adding up to the length, Finished.
void expect_events(const std::vector<std::string>& events, std::optional<std::size_t> length, std::size_t total) {
  // At least Started, one Progress and Finished; fewer means no piece was reported.
  ASSERT_GE(events.size(), 3u);
  // Without a Content-Length, Started carries an empty data object instead of contentLength.
  const json started = length ? json{{"event", "Started"}, {"data", {{"contentLength", *length}}}}
                              : json{{"event", "Started"}, {"data", json::object()}};
  EXPECT_EQ(json::parse(events.front()), started);
  EXPECT_EQ(events.back(), R"({"event":"Finished"})");
  std::size_t sum = 0;
  // Every event between the first and the last must be a Progress holding only chunkLength, and
  // their sum must equal the body, e.g. several chunks adding up to kNewBuild.size().
  for (std::size_t i = 1; i + 1 < events.size(); ++i) {
    const auto e = json::parse(events[i]);
    ASSERT_EQ(e["event"], "Progress") << events[i];
    ASSERT_EQ(e["data"].size(), 1u);
    const std::size_t chunk = e["data"]["chunkLength"];
    EXPECT_GT(chunk, 0u);
    sum += chunk;
  }
  EXPECT_EQ(sum, total);
}

TEST_F(UpdaterTest, OffersOnlyNewerReleases) {
  auto u = updater();
  // Equal, older and a pre-release of the current version are never offered; 1.0.0-rc.1 ranks
  // below 1.0.0.
  for (const char* version : {"1.0.0", "0.9.9", "1.0.0-rc.1"}) {
    SCOPED_TRACE(version);
    publish(release(sign(kNewBuild), version));
    auto record = u->check();
    ASSERT_TRUE(record.ok()) << record.error();
    EXPECT_FALSE(record->has_value());
  }
  // Build metadata counts after the numbers and the pre-release part, and makes a release newer.
  for (const char* version : {"1.0.1", "1.1.0-beta.1", "1.0.0+build.2"}) {
    SCOPED_TRACE(version);
    publish(release(sign(kNewBuild), version));
    // The record keeps the version text exactly as published, build metadata included.
    EXPECT_EQ(check_offers(*u).version, version);
  }
  // A check reads only the manifest and never fetches the release.
  EXPECT_TRUE(server_.requests(kReleasePath).empty());
  expect_untouched();
}

TEST_F(UpdaterTest, InstallsANewerReleaseOverTheProgram) {
  const json manifest = release(sign(kNewBuild));
  publish(manifest);
  serve(kNewBuild);
  auto u = updater();
  const auto record = check_offers(*u);
  const auto answer = to_json(record);
  // The manifest as read: another target's entry is not kept.
  json raw = manifest;
  raw["platforms"].erase("windows-x86_64-nsis");
  std::vector<std::string> keys;
  for (const auto& item : answer.items()) keys.push_back(item.key());
  // The answer's keys come in this fixed order, from rid first to rawJson last.
  EXPECT_EQ(keys, (std::vector<std::string>{"rid", "currentVersion", "version", "date", "body", "rawJson"}));
  // date is the pub_date in UTC: 10:30 at +01:00 becomes 09:30Z.
  EXPECT_EQ(json::parse(answer.dump()), (json{{"rid", record.rid},
                                              {"currentVersion", "1.0.0"},
                                              {"version", "1.0.1"},
                                              {"date", "2026-03-14T09:30:00Z"},
                                              {"body", "Neue Stimmungen"},
                                              {"rawJson", raw}}));

  // Taken before the install, so the kept previous file can be shown to be the very file that was
  // replaced.
  auto old_file = identity_of(exe_);
  ASSERT_TRUE(old_file.ok()) << old_file.error();
  std::vector<std::string> events;
  auto installed = u->download_and_install(record.rid, [&](const std::string& e) { events.push_back(e); });
  ASSERT_TRUE(installed.ok()) << installed.error();
  expect_installed(kNewBuild);
  expect_events(events, kNewBuild.size(), kNewBuild.size());
  // The restart may put back this file, and only this one.
  EXPECT_EQ(kept_->kept(), std::optional<FileIdentity>(*old_file));
  EXPECT_EQ(identity_of(install_dir_.file(".orvanta-lumirel.previous")).value(), *old_file);
  // Exactly one trial, run on the downloaded bytes with the offered version.
  ASSERT_EQ(trials_.size(), 1u);
  EXPECT_EQ(trials_[0].bytes, kNewBuild);
  EXPECT_EQ(trials_[0].offered, "1.0.1");

  // A rid is used only once: after success it is no longer pending, and no second download is
  // made, as the single request shows.
  auto again = u->download_and_install(record.rid, {});
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error(), std::string(kUpdateInstallError) + "no pending update with rid " + std::to_string(record.rid));
  EXPECT_EQ(server_.requests(kReleasePath).size(), 1u);
}

TEST_F(UpdaterTest, InstallsEveryFormOfManifestAndSignatureItAccepts) {
  // Both minisign forms are signed once and reused, and the same bytes are served for every case.
  const std::string legacy = sign(kNewBuild, MinisignForm::legacy);
  const std::string prehashed = sign(kNewBuild);
  struct Case {
    const char* name;
    json manifest;
    bool without_length = false;
  };
  const std::string file_url = url(kReleasePath);
  // The cases cover signatures as raw text or Base64, an entry under the plain "linux-x86_64" key,
  // and a single target at the top level that names its version with "name".
  const Case cases[] = {
      {"legacy signature as text", release(legacy)},
      {"prehashed signature in Base64", release(encode_base64(prehashed))},
      {"legacy signature in Base64", release(encode_base64(legacy))},
      {"only the plain target key",
       {{"version", "1.0.1"}, {"platforms", {{"linux-x86_64", {{"url", file_url}, {"signature", prehashed}}}}}}},
      {"one target at the top level", {{"name", "1.0.1"}, {"url", file_url}, {"signature", prehashed}}},
      {"a download without Content-Length", release(prehashed), true},
  };
  serve(kNewBuild);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case installs, so the old program is written back first.
    reset_program();
    publish(c.manifest);
    // "times" 1 limits the script to the next request for the release, so only this case's
    // download lacks a Content-Length.
    if (c.without_length) server_.script({{"match", kReleasePath}, {"no_content_length", true}, {"times", 1}});
    auto u = updater();
    const auto record = check_offers(*u);
    std::vector<std::string> events;
    auto installed = u->download_and_install(record.rid, [&](const std::string& e) { events.push_back(e); });
    ASSERT_TRUE(installed.ok()) << installed.error();
    expect_installed(kNewBuild);
    expect_events(events, c.without_length ? std::nullopt : std::optional<std::size_t>(kNewBuild.size()),
                  kNewBuild.size());
  }
}

TEST_F(UpdaterTest, ACheckFailsForAManifestThatCannotServeThisProgram) {
  const std::string signature = sign(kNewBuild);
  // Only an aarch64 entry remains, so neither of this program's two keys is found.
  json no_linux = release(signature);
  no_linux["platforms"].erase("linux-x86_64-bin");
  no_linux["platforms"]["linux-aarch64"] = {{"url", url(kReleasePath)}, {"signature", signature}};
  json bad_date = release(signature);
  bad_date["pub_date"] = "14.03.2026 10:30";
  json plain_http = release(signature);
  plain_http["platforms"]["linux-x86_64-bin"]["url"] = "http://" + server_.address() + kReleasePath;
  json no_signature = release(signature);
  no_signature["platforms"]["linux-x86_64-bin"].erase("signature");
  // Right in every field read, and nested deep in a key nobody reads or in another target's
  // entry; within the size cap.
  const std::string own_entry = json{{"url", url(kReleasePath)}, {"signature", signature}}.dump();
  // 400,000 opening brackets, then as many closing ones, under "extra": the updater must refuse by
  // depth even though it never reads that key.
  const std::string deep_arrays = R"({"version":"1.0.1","extra":)" + std::string(400000, '[') +
                                  std::string(400000, ']') + R"(,"platforms":{"linux-x86_64-bin":)" + own_entry + "}}";
  // 100,000 nested objects inside the Windows entry, closed by 100,000 braces, followed by a valid
  // linux entry.
  std::string deep_objects = R"({"version":"1.0.1","platforms":{"windows-x86_64":)";
  for (int i = 0; i < 100000; ++i) deep_objects += R"({"a":)";
  deep_objects += "0" + std::string(100000, '}') + R"(,"linux-x86_64-bin":)" + own_entry + "}}";
  struct Case {
    const char* name;
    std::optional<json> manifest;  // none: the body below
    std::string body;
    std::string error;
  };
  // Each expected text is searched for anywhere after the kUpdateCheckError prefix.
  const Case cases[] = {
      {"no Linux key", no_linux, "", "no entry for \"linux-x86_64-bin\", \"linux-x86_64\""},
      {"an unreadable pub_date", bad_date, "", "pub_date"},
      {"an http url", plain_http, "", "refused URL: only https is fetched"},
      {"an entry without signature", no_signature, "", "has no signature"},
      {"no JSON", std::nullopt, "<html>maintenance</html>", "not a JSON object"},
      {"arrays 400,000 deep in an unknown key", std::nullopt, deep_arrays, "nests deeper than"},
      {"objects 100,000 deep in another target's entry", std::nullopt, deep_objects, "nests deeper than"},
  };
  serve(kNewBuild);
  auto u = updater();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.manifest) {
      publish(*c.manifest);
    } else {
      // A raw body that is not JSON at all.
      server_.command({{"cmd", "update_manifest"}, {"body", c.body}});
    }
    auto record = u->check();
    ASSERT_FALSE(record.ok());
    EXPECT_TRUE(starts_with(record.error(), kUpdateCheckError)) << record.error();
    EXPECT_NE(record.error().find(c.error), std::string::npos) << record.error();
  }
  publish(release(signature));
  // The next manifest answer arrives 16 bytes every 100 ms, so any manifest over 240 bytes takes
  // more than 1500 ms, while no single gap is long.
  server_.script({{"match", "/updates/latest.json"}, {"chunk_bytes", 16}, {"pace_ms", 100}, {"times", 1}});
  // A separate updater with only the manifest deadline shortened; u keeps the defaults.
  auto trickled = updater([](UpdaterOptions& o) { o.manifest_deadline = 1500ms; })->check();
  ASSERT_FALSE(trickled.ok());
  EXPECT_EQ(trickled.error(), std::string(kUpdateCheckError) + "the manifest took longer than 1500 ms");

  // With neither manifest nor body, the host has no manifest and answers 404.
  server_.command({{"cmd", "update_manifest"}});
  auto missing = u->check();
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), std::string(kUpdateCheckError) + "the update host answered 404 Not Found");
  // No check, failed or not, fetched the release.
  EXPECT_TRUE(server_.requests(kReleasePath).empty());
  expect_untouched();
}

TEST_F(UpdaterTest, ARefusedDownloadLeavesTheProgramUntouched) {
  const std::string good = sign(kNewBuild);
  struct Case {
    const char* name;
    std::string signature;
    json script;  // shapes the file's answer; null: none
    std::function<void(UpdaterOptions&)> tweak;
    std::string error;
    bool stop_at_first_piece = false;
  };
  // The byte count after which the server closes or stalls, half of kNewBuild.
  const auto half = static_cast<int>(kNewBuild.size() / 2);
  // A short body with a Content-Length fails as a download, but without a length it looks
  // complete, so only the signature check catches it. A redirect is reported by its 302 status,
  // not followed. The stopped case sends 16384 bytes every 200 ms, so the stop set at the first
  // Progress is seen long before the end.
  const Case cases[] = {
      {"a signature of other bytes", sign(kNewBuild.substr(1)), nullptr, {},
       std::string(kUpdateSignatureError) + "signature verification failed"},
      {"a signature by another key", sign(kNewBuild, MinisignForm::prehashed, theirs_), nullptr, {},
       std::string(kUpdateSignatureError) + "signature made with key"},
      {"a changed trusted comment", testing_support::with_trusted_comment(good, "release 1.0.2"), nullptr, {},
       std::string(kUpdateSignatureError) + "trusted comment verification failed"},
      {"a signature that is none", "untrusted comment: nothing\n", nullptr, {},
       std::string(kUpdateSignatureError) + "invalid signature"},
      {"a download cut short", good, {{"close_after", half}}, {}, std::string(kUpdateDownloadError)},
      {"a download cut short without a length", good, {{"close_after", half}, {"no_content_length", true}}, {},
       std::string(kUpdateSignatureError) + "signature verification failed"},
      {"a stalled download", good, {{"stall_after", half}}, [](UpdaterOptions& o) { o.idle_timeout = 1500ms; },
       std::string(kUpdateDownloadError) + "no data for 1500 ms"},
      // Never silent for long, never done: only the overall deadline ends it.
      {"a download that trickles", good, {{"chunk_bytes", 64}, {"pace_ms", 100}},
       [](UpdaterOptions& o) { o.download_deadline = 1500ms; },
       std::string(kUpdateDownloadError) + "the download took longer than 1500 ms"},
      {"a download larger than the cap", good, nullptr,
       [](UpdaterOptions& o) { o.max_download_bytes = kNewBuild.size() - 1; },
       std::string(kUpdateDownloadError) + "the update is larger than"},
      {"a larger download without a length", good, {{"no_content_length", true}},
       [](UpdaterOptions& o) { o.max_download_bytes = kNewBuild.size() - 1; },
       std::string(kUpdateDownloadError) + "the update is larger than"},
      {"a redirect to plain http", good,
       {{"status", 302}, {"headers", {{"Location", "http://" + server_.address() + kReleasePath}}}}, {},
       std::string(kUpdateDownloadError) + "the update host answered 302 Found"},
      {"a missing file", good, {{"status", 404}, {"body", "gone"}}, {},
       std::string(kUpdateDownloadError) + "the update host answered 404 Not Found"},
      {"a stop by the caller", good, {{"chunk_bytes", 16384}, {"pace_ms", 200}}, {},
       std::string(kUpdateDownloadError) + "stopped", true},
  };
  serve(kNewBuild);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the previous case's scripts, so only this case shapes the answer.
    server_.command({{"cmd", "clear_scripts"}});
    if (!c.script.is_null()) {
      json script = c.script;
      // Each script is tied to the release path, so the manifest is still served normally.
      script["match"] = kReleasePath;
      server_.script(script);
    }
    publish(release(c.signature));
    auto u = updater(c.tweak);
    const auto record = check_offers(*u);
    std::atomic<bool> stop{false};
    std::vector<std::string> events;
    auto installed = u->download_and_install(
        record.rid,
        [&](const std::string& e) {
          events.push_back(e);
          // Sets the flag at the first Progress event; the stop check passed below reads it.
          if (c.stop_at_first_piece && e.find("Progress") != std::string::npos) stop = true;
        },
        [&] { return stop.load(); });
    ASSERT_FALSE(installed.ok());
    EXPECT_TRUE(starts_with(installed.error(), c.error)) << installed.error();
    expect_untouched();
  }
  // No refused download reached the trial start, and no previous file was registered.
  EXPECT_TRUE(trials_.empty()) << "only a verified release is started";
  EXPECT_FALSE(kept_->kept());
}

TEST_F(UpdaterTest, AFailedInstallCanBeTriedAgain) {
  publish(release(sign(kNewBuild)));
  serve(kNewBuild);
  // Only the first download is closed after 1000 bytes.
  server_.script({{"match", kReleasePath}, {"close_after", 1000}, {"times", 1}});
  auto u = updater();
  const auto record = check_offers(*u);
  ASSERT_FALSE(u->download_and_install(record.rid, {}).ok());
  expect_untouched();
  // The same rid works again, so a failed install leaves the update pending.
  auto installed = u->download_and_install(record.rid, {});
  ASSERT_TRUE(installed.ok()) << installed.error();
  expect_installed(kNewBuild);
}

// Closing the window mid-download ends the process with _exit: no destructor runs. The
// file it was writing must not stay behind, nor must one that an earlier build left.
TEST_F(UpdaterTest, AnUpdateEndedMidDownloadLeavesNothingAndTheNextOneWorks) {
  publish(release(sign(kNewBuild)));
  serve(kNewBuild);
  // A staging file of the kind an earlier killed download leaves behind; the next staging in this
  // folder is expected to remove it.
  const auto earlier = install_dir_.file(".orvanta-lumirel.update-00c0ffee00c0ffee");
  testing_support::write_file(earlier, "what a killed download left");
  fs::permissions(earlier, fs::perms(0600));
  // The first download stalls halfway, so the child is still downloading when it exits at the
  // first Progress.
  server_.script({{"match", kReleasePath}, {"stall_after", static_cast<int>(kNewBuild.size() / 2)}, {"times", 1}});

  // The child runs the updater and ends with _exit, so no destructor runs. Exit 0 means a Progress
  // was seen, 2 that setup failed, and 3 that no piece came.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto u = updater();
    if (!u) ::_exit(2);
    auto record = u->check();
    if (!record.ok() || !record->has_value()) ::_exit(2);
    (void)u->download_and_install((*record)->rid, [](const std::string& e) {
      if (e.find("Progress") != std::string::npos) ::_exit(0);
    });
    ::_exit(3);  // the download ended before any piece came
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  // The earlier file went when the child staged its own, which went with the child
  // (where files can have no name; elsewhere the next update removes it).
  if (testing_support::has_unnamed_files(install_dir_.path())) {
    EXPECT_EQ(names_in(install_dir_.path()), std::vector<std::string>{"orvanta-lumirel"});
  }
  // The program itself was never touched by the killed update.
  EXPECT_EQ(testing_support::read_file(exe_), kOldBuild);

  // A fresh updater in the parent installs normally; the stall script applied to one request only.
  auto u = updater();
  const auto record = check_offers(*u);
  auto installed = u->download_and_install(record.rid, {});
  ASSERT_TRUE(installed.ok()) << installed.error();
  expect_installed(kNewBuild);
}

// A folder the user cannot write, as in a package-managed install. Root writes anywhere,
// so as root the install runs in a child process that has given up root first.
TEST_F(UpdaterTest, AFolderThatCannotBeWrittenFailsBeforeAnyDownload) {
  publish(release(sign(kNewBuild)));
  serve(kNewBuild);
  auto u = updater();
  const auto record = check_offers(*u);
  // Read and execute only: no file can be created in the folder, and this must be found before any
  // download.
  fs::permissions(install_dir_.path(), fs::perms(0555));

  std::string error;
  if (::geteuid() != 0) {
    auto installed = u->download_and_install(record.rid, {});
    if (!installed.ok()) error = installed.error();
  } else {
    // The pipe carries the child's error text back; the parent reads until the child's end closes.
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(pipe_fds[0]);
      // Drops supplementary groups, then the group, then the user. setgid must come before setuid,
      // because once root is gone the group can no longer be changed; any failure exits 2.
      if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
      auto installed = u->download_and_install(record.rid, {});
      // Empty text on success, so the comparison below fails if the install went through.
      const std::string text = installed.ok() ? "" : installed.error();
      // Exits 3 if the whole text could not be written to the pipe.
      const bool written = ::write(pipe_fds[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
      ::_exit(written ? 0 : 3);
    }
    ::close(pipe_fds[1]);
    char buffer[1024];
    ssize_t n;
    while ((n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0) error.append(buffer, static_cast<std::size_t>(n));
    ::close(pipe_fds[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
  }
  // Write access comes back before any check, so the rest of the test and its cleanup act on a
  // normal folder.
  fs::permissions(install_dir_.path(), fs::perms(0755));

  // The error names the folder and ends with the system's reason for the refusal.
  EXPECT_EQ(error, std::string(kUpdateInstallError) + std::string(kFolderNotWritable) + install_dir_.path().string() +
                       ": Permission denied");
  EXPECT_TRUE(server_.requests(kReleasePath).empty());
  expect_untouched();
}

// Signed bytes are installed only as the program they say they are: the offered version
// of this program, built for this computer. Found only after the download, on the
// verified file; the program stays as it was.
TEST_F(UpdaterTest, ASignedFileThatIsNotTheOfferedReleaseForThisComputerIsRefused) {
  const std::uint16_t foreign_machine = this_program_elf_kind().machine == EM_AARCH64 ? EM_X86_64 : EM_AARCH64;
  struct Case {
    const char* name;
    std::string bytes;
    const char* offered;
    std::string error;
  };
  // Every file is signed with ours_, so the signature passes and only inspection of the verified
  // file refuses it. A size of 300000 keeps the downloads as large as kNewBuild.
  const Case cases[] = {
      {"an older signed release offered as newer", make_build("0.9.0", 300000), "9.9.9",
       "the new file is version 0.9.0, not the offered 9.9.9"},
      {"a signed build for another processor", make_build("1.0.1", 300000, foreign_machine), "1.0.1",
       "the new file is not this program for this computer: the file is for another processor"},
      {"a signed file without a version", make_build(std::nullopt, 300000), "1.0.1",
       "the new file is not this program for this computer: the file carries no version of this program"},
      {"a signed script", "#!/bin/sh\necho 1.0.1\n", "1.0.1",
       "the new file is not this program for this computer: the file is no ELF program"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case serves and signs its own bytes, so the signature always matches what is
    // downloaded.
    serve(c.bytes);
    publish(release(sign(c.bytes), c.offered));
    auto u = updater();
    const auto record = check_offers(*u);
    auto installed = u->download_and_install(record.rid, {});
    ASSERT_FALSE(installed.ok());
    EXPECT_TRUE(starts_with(installed.error(), std::string(kUpdateInstallError) + c.error)) << installed.error();
    expect_untouched();
  }
  EXPECT_TRUE(trials_.empty()) << "only this program for this computer is started";
}

// Signed bytes of the offered release that pass every check of the file may still not
// load here: built against a library, or a version of one, that this system lacks, the
// dynamic loader would end the new program after the restart. Tried first, such a
// release is refused, the program stays, and the update can be tried again.
TEST_F(UpdaterTest, AReleaseThatCannotStartHereIsRefusedAndTheProgramStays) {
  publish(release(sign(kNewBuild)));
  serve(kNewBuild);
  const std::string loader_text =
      "it ended with status 127: orvanta-lumirel: error while loading shared libraries: libsodium.so.2X: cannot "
      "open shared object file: No such file or directory";
  // The trial answers with the loader's message as a failure, and the install error repeats it in
  // full after the version.
  trial_answer_ = fail(loader_text);
  auto u = updater();
  const auto record = check_offers(*u);
  auto refused = u->download_and_install(record.rid, {});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(),
            std::string(kUpdateInstallError) + "the new program 1.0.1 cannot start on this computer: " + loader_text);
  expect_untouched();
  // A refused trial registers no previous file.
  EXPECT_FALSE(kept_->kept());
  // Tried on the verified bytes, held without a writer (which would keep it from
  // running) and runnable by its owner alone.
  ASSERT_EQ(trials_.size(), 1u);
  EXPECT_EQ(trials_[0].bytes, kNewBuild);
  EXPECT_TRUE(trials_[0].read_only);
  EXPECT_EQ(trials_[0].mode, 0700u);
  EXPECT_EQ(trials_[0].offered, "1.0.1");

  // The same rid with a passing trial: the refused release stayed pending and now installs.
  trial_answer_ = ok();
  auto installed = u->download_and_install(record.rid, {});
  ASSERT_TRUE(installed.ok()) << installed.error();
  expect_installed(kNewBuild);
}

// The window closes while the trial runs: the trial passes, and nothing is installed.
TEST_F(UpdaterTest, AWindowClosedDuringTheTrialInstallsNothing) {
  publish(release(sign(kNewBuild)));
  serve(kNewBuild);
  auto u = updater();
  const auto record = check_offers(*u);
  std::atomic<bool> closed{false};
  // The trial itself closes the window, so the stop check first turns true after the trial has
  // passed; the updater must still stop before replacing anything.
  during_trial_ = [&] { closed.store(true); };
  auto stopped = u->download_and_install(record.rid, {}, [&] { return closed.load(); });
  ASSERT_FALSE(stopped.ok());
  EXPECT_EQ(stopped.error(), std::string(kUpdateInstallError) + "stopped");
  EXPECT_EQ(trials_.size(), 1u);
  expect_untouched();
  EXPECT_FALSE(kept_->kept());
}

// The file to replace is checked before the download, which may take half an hour. A
// file put in its place meanwhile is neither kept as the previous program nor replaced.
TEST_F(UpdaterTest, AProgramFileReplacedDuringTheDownloadIsLeftAsItIs) {
  publish(release(sign(kNewBuild)));
  serve(kNewBuild);
  auto u = updater();
  const auto record = check_offers(*u);
  // A different 5000-byte build of the same version, so the swap is told apart by identity, not by
  // version.
  const std::string other = make_build("1.0.0", 5000);
  auto installed = u->download_and_install(record.rid, [&](const std::string& e) {
    // The swap happens at Finished, after the download and before the install; rename puts the
    // other file in place under the program's name.
    if (e != R"({"event":"Finished"})") return;
    const auto swapped = install_dir_.file("swapped");
    testing_support::write_file(swapped, other);
    fs::rename(swapped, exe_);
  });
  ASSERT_FALSE(installed.ok());
  EXPECT_EQ(installed.error(),
            std::string(kUpdateInstallError) + "the program's file " + exe_.string() +
                " was replaced during the update");
  // The swapped-in file stays exactly as written, with no previous file or staging file left
  // beside it.
  EXPECT_EQ(testing_support::read_file(exe_), other);
  EXPECT_EQ(names_in(install_dir_.path()), std::vector<std::string>{"orvanta-lumirel"});
  EXPECT_FALSE(kept_->kept());
}

// The file to replace must be this user's own running program: nothing is downloaded
// otherwise, and nothing changes.
TEST_F(UpdaterTest, RefusesToReplaceAFileThatIsNotThisUsersRunningProgram) {
  publish(release(sign(kNewBuild)));
  serve(kNewBuild);
  // Recreated in every case and removed before expect_untouched, which allows only the program in
  // the folder.
  const auto other = install_dir_.file("other");
  struct Case {
    const char* name;
    std::function<void(UpdaterOptions&)> tweak;
    std::string error;
  };
  const Case cases[] = {
      {"run as root", [](UpdaterOptions& o) { o.effective_uid = 0; }, "the program runs as root"},
      {"another user's file", [this](UpdaterOptions& o) { o.effective_uid = user_ + 1; },
       "the program's file " + exe_.string() + " belongs to user " + std::to_string(user_)},
      {"another file than the running one", [&](UpdaterOptions& o) { o.running_image = other; },
       "the program's file " + exe_.string() + " is not the file this program runs from"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Exists for each case, so "another file than the running one" points at a real file with the
    // old build's bytes.
    testing_support::write_file(other, kOldBuild);
    auto u = updater(c.tweak);
    const auto record = check_offers(*u);
    auto installed = u->download_and_install(record.rid, {});
    ASSERT_FALSE(installed.ok());
    EXPECT_TRUE(starts_with(installed.error(), std::string(kUpdateInstallError) + c.error)) << installed.error();
    fs::remove(other);
    expect_untouched();
  }
  // Checked once after all cases: none of the refusals downloaded the release.
  EXPECT_TRUE(server_.requests(kReleasePath).empty());
}

}  // namespace
}  // namespace lumirel
