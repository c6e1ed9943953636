// test-labels: concurrency, network
#include "platform/shell/plugins/updater_plugin.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/updater/base64.h"
#include "support/elf_fixtures.h"
#include "support/fake_ui_loop.h"
#include "support/minisign_cli.h"
#include "support/radio_server.h"
#include "support/temp_dir.h"

namespace lumirel::shell {
namespace {

using nlohmann::json;

// The valid case is the build's own settings (tests/app_context/build_app_context_test.cpp).
TEST(UpdaterPlugin, RefusesToStartOnSettingsItCannotUse) {
  // Each case passes one more check than the one before, so its error comes from the next check: a
  // missing entry, missing endpoints, an endpoint that is not https, then a key the updater does
  // not accept.
  struct Case {
    const char* name;
    const char* json;  // null: no entry
    const char* starts;
  } cases[] = {
      {"no entry", nullptr, "updater settings: no \"updater\" entry"},
      {"no endpoints", R"({"pubkey":"K"})", "updater settings: invalid updater settings: "},
      {"plain http", R"({"endpoints":["http://x/updates/latest.json"],"pubkey":"K"})",
       "updater settings: invalid updater endpoint: "},
      {"no key", R"({"endpoints":["https://x/updates/latest.json"],"pubkey":"K"})",
       "updater settings: invalid updater public key: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ShellConfiguration config;
    // A null json leaves the updater entry out entirely rather than empty.
    if (c.json) config.plugins.emplace("updater", nlohmann::ordered_json::parse(c.json));
    UpdaterPlugin plugin;
    UrlScope no_scope;
    auto r = plugin.initialize(PluginSetup{config, no_scope});
    ASSERT_FALSE(r.ok());
    // Only the prefix is compared, so the detail after it may change without breaking the case.
    EXPECT_TRUE(r.error().starts_with(c.starts)) << r.error();
  }
}

// The event hub's deliveries and the calls' answers both queue in one stand-in main loop,
// as in the program, and run in order when the test says.
using testing_support::FakeUiLoop;

// What reached the page, in the order the UI thread handed it over.
struct PageLog {
  std::vector<std::string> entries;  // "deliver {id} {json}", "resolve {json}", "reject {text}"
};

// Posts each answer onto the loop instead of writing it at once. Answers then reach the page log
// only when the loop runs, in the same queue as event deliveries, which is what lets tests check
// that reports come before the answer.
class LoopReplySink : public ReplySink {
 public:
  // loop and log are held by reference and must outlive every posted entry.
  LoopReplySink(FakeUiLoop& loop, PageLog& log) : loop_(loop), log_(log) {}
  void resolve(std::string answer) override {
    loop_.post([this, answer] { log_.entries.push_back("resolve " + answer); });
  }
  void reject(std::string failure) override {
    loop_.post([this, failure] { log_.entries.push_back("reject " + failure); });
  }

 private:
  FakeUiLoop& loop_;
  PageLog& log_;
};

// The 1.0.1 release of the program, long enough to arrive in pieces.
std::string release_program() {
  // Version 1.0.1 against the configured 1.0.0 makes it an offer. Its 200000 bytes are what the
  // Started event later reports as contentLength.
  testing_support::ElfFixture fixture;
  fixture.version = "1.0.1";
  fixture.size = 200000;
  return testing_support::make_elf_program(fixture);
}

class UpdaterPluginTest : public ::testing::Test {
 protected:
  // The server must run before its address and CA file are used. The old program is made
  // executable and owned by a plain user whose uid is later given to the updater as effective_uid.
  void SetUp() override {
    ASSERT_TRUE(server.start());
    key = testing_support::make_minisign_key(dir.path(), "release");
    exe = dir.file("orvanta-lumirel");
    testing_support::write_file(exe, old_program);
    std::filesystem::permissions(exe, std::filesystem::perms(0755));
    user = testing_support::owned_by_a_plain_user(exe);
    configuration.version = "1.0.0";
    configuration.plugins.emplace("updater", to_json(make_updater_settings(server.address(), key.setting)));
    // The first callback posts hub work onto the test loop; the second appends each delivery to
    // the page log with its channel id.
    events->attach([this](std::function<void()> fn) { loop.post(std::move(fn)); },
                   [this](std::int64_t id, const std::string& payload) {
                     page.entries.push_back("deliver " + std::to_string(id) + " " + payload);
                   });
  }

  // The five fields set here always overwrite the caller's, and any other tuning, such as
  // timeouts, is kept. Passing a failure as executable makes commands report that failure.
  std::unique_ptr<UpdaterPlugin> plugin(Result<std::filesystem::path> executable, UpdaterOptions tuning = {}) {
    tuning.ca_file = server.ca_file();
    tuning.target_keys = {"linux-test"};
    tuning.running_image = exe;
    tuning.effective_uid = user;
    tuning.trial_start = [](int, const SemanticVersion&, const StopCheck&) { return ok(); };  // the fixtures cannot run
    auto p = std::make_unique<UpdaterPlugin>(std::move(executable), tuning);
    UrlScope scope;
    // No window host is passed; events is the hub that reports go through.
    EXPECT_TRUE(p->initialize(PluginSetup{configuration, scope, nullptr, events}).ok());
    return p;
  }

  // Calls a command and runs the loop until its answer has reached the page.
  std::string call(UpdaterPlugin& p, const std::string& command, const std::string& args) {
    // Entries before this index belong to earlier calls. Only a later entry that is not a delivery
    // counts as this call's answer.
    const std::size_t before = page.entries.size();
    Reply reply(std::make_shared<LoopReplySink>(loop, page), "unanswered");
    // As the router does: a command the plug-in does not know is answered for it.
    if (!p.handle(PluginCall{command, args, reply})) reply.reject("unknown");
    const auto answered = [&] {
      for (std::size_t i = before; i < page.entries.size(); ++i)
        if (!page.entries[i].starts_with("deliver ")) return true;
      return false;
    };
    EXPECT_TRUE(loop.run_until(answered));
    return page.entries.back();
  }

  // Uploads the release body base64-encoded, then points a 1.0.1 manifest at its https URL on the
  // server with the given signature.
  void publish(const std::string& bytes, const std::string& signature) {
    const std::string url = "https://" + server.address() + "/updates/orvanta-lumirel-1.0.1";
    server.command({{"cmd", "update_file"}, {"path", "/updates/orvanta-lumirel-1.0.1"},
                    {"body_b64", encode_base64(bytes)}});
    server.command({{"cmd", "update_manifest"},
                    {"manifest", {{"version", "1.0.1"}, {"url", url}, {"signature", signature}}}});
  }

  testing_support::TempDir dir;
  testing_support::RadioServer server;
  testing_support::MinisignKeyPair key;
  std::filesystem::path exe;
  uid_t user = 0;  // the program file's owner, as whom the updater is told it runs
  const std::string old_program = testing_support::make_elf_program({});
  ShellConfiguration configuration;
  // Shared, so the plugin and the test's clear() act on one hub.
  std::shared_ptr<EventHub> events = std::make_shared<EventHub>();
  FakeUiLoop loop;
  PageLog page;  // UI thread (the test) only
};

// A check resolves with a record whose rid the install must echo. The install then delivers
// Started, at least one Progress and Finished on channel 42 before its resolve, and the Progress
// chunk lengths add up to the whole file.
TEST_F(UpdaterPluginTest, ChecksThenInstallsWithEveryReportReachingThePageBeforeTheAnswer) {
  const std::string release = release_program();
  testing_support::write_file(dir.file("release"), release);
  publish(release, testing_support::minisign_sign(key, dir.file("release")));
  auto p = plugin(exe);

  const std::string offer = call(*p, "check", "{}");
  ASSERT_TRUE(offer.starts_with("resolve ")) << offer;
  // substr(8) drops the "resolve " prefix.
  const json record = json::parse(offer.substr(8));
  EXPECT_EQ(record["currentVersion"], "1.0.0");
  EXPECT_EQ(record["version"], "1.0.1");

  page.entries.clear();
  const json args = {{"onEvent", 42}, {"rid", record["rid"]}};
  EXPECT_EQ(call(*p, "download_and_install", args.dump()), "resolve null");
  // At least Started, one Progress, Finished and the answer.
  ASSERT_GE(page.entries.size(), 4u);
  EXPECT_EQ(page.entries.front(), R"(deliver 42 {"event":"Started","data":{"contentLength":200000}})");
  EXPECT_EQ(page.entries[page.entries.size() - 2], R"(deliver 42 {"event":"Finished"})");
  std::size_t received = 0;
  // Entries from index 1 up to size minus 3 must all be Progress, since the last two are Finished
  // and the answer. substr(11) drops "deliver 42 ".
  for (std::size_t i = 1; i + 2 < page.entries.size(); ++i) {
    ASSERT_TRUE(page.entries[i].starts_with(R"(deliver 42 {"event":"Progress")")) << page.entries[i];
    received += json::parse(page.entries[i].substr(11))["data"]["chunkLength"].get<std::size_t>();
  }
  EXPECT_EQ(received, release.size());
  EXPECT_EQ(testing_support::read_file(exe), release);

  // The installed program is no longer the one that was offered against.
  EXPECT_EQ(call(*p, "download_and_install", args.dump()),
            "reject Update install error: no pending update with rid " + record["rid"].dump());
}

// A crash reload shows a new page document, whose callbacks count from 1 again: the old
// page's download stops, and none of its reports reaches the new page.
TEST_F(UpdaterPluginTest, ANewPageDocumentStopsTheOldPagesDownload) {
  const std::string release = release_program();
  testing_support::write_file(dir.file("release"), release);
  publish(release, testing_support::minisign_sign(key, dir.file("release")));
  // The body arrives in 16384-byte pieces 200 ms apart, about 13 pieces over roughly 2.4 s for
  // 200000 bytes, so the download is still running when the hub is cleared.
  server.script({{"match", "/updates/orvanta-lumirel-1.0.1"}, {"chunk_bytes", 16384}, {"pace_ms", 200}});
  auto p = plugin(exe);
  const json record = json::parse(call(*p, "check", "{}").substr(8));

  page.entries.clear();
  Reply reply(std::make_shared<LoopReplySink>(loop, page), "unanswered");
  ASSERT_TRUE(p->handle(PluginCall{"download_and_install", json{{"onEvent", 1}, {"rid", record["rid"]}}.dump(), reply}));
  ASSERT_TRUE(loop.run_until([&] { return !page.entries.empty(); }));
  // Clearing the hub acts as the new page document: after this, no delivery may reach the log.
  events->clear();
  const std::size_t before_reload = page.entries.size();
  ASSERT_TRUE(loop.run_until([&] { return !page.entries.back().starts_with("deliver "); }));
  EXPECT_TRUE(page.entries.back().starts_with("reject " + std::string(kUpdateDownloadError) + "stopped"))
      << page.entries.back();
  EXPECT_EQ(page.entries.size(), before_reload + 1);  // only the (old page's) answer
  // EXPECT_TRUE on == keeps a mismatch from printing both whole program files.
  EXPECT_TRUE(testing_support::read_file(exe) == old_program) << "the program was replaced";
}

// Argument checks come first. A non-object, a missing or non-integer onEvent, and a rid below 0 or
// at 2^32 are each refused by name. A well-formed rid that no check issued finds no pending
// update, and download and install on their own are not commands.
TEST_F(UpdaterPluginTest, RefusesBadArgumentsAndAnUnknownOwnPath) {
  auto p = plugin(exe);
  struct Case {
    const char* args;
    const char* answer;
  } cases[] = {
      {"[]", "reject invalid args for command plugin:updater|download_and_install: not a JSON object"},
      {R"({"rid":1})", "reject invalid args `onEvent` for command plugin:updater|download_and_install: expected a channel"},
      {R"({"onEvent":"7","rid":1})",
       "reject invalid args `onEvent` for command plugin:updater|download_and_install: expected a channel"},
      {R"({"onEvent":7,"rid":-1})",
       "reject invalid args `rid` for command plugin:updater|download_and_install: expected an update id"},
      {R"({"onEvent":7,"rid":4294967296})",
       "reject invalid args `rid` for command plugin:updater|download_and_install: expected an update id"},
      {R"({"onEvent":7,"rid":3})", "reject Update install error: no pending update with rid 3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    EXPECT_EQ(call(*p, "download_and_install", c.args), c.answer);
  }
  EXPECT_EQ(call(*p, "download", "{}"), "reject unknown");
  EXPECT_EQ(call(*p, "install", "{}"), "reject unknown");

  // A plugin that could not find its own path refuses both commands with that text and never asks
  // the server for the manifest.
  auto lost = plugin(fail("cannot read /proc/self/exe: Permission denied"));
  EXPECT_EQ(call(*lost, "check", "{}"), "reject Update check error: cannot read /proc/self/exe: Permission denied");
  EXPECT_EQ(call(*lost, "download_and_install", R"({"onEvent":7,"rid":1})"),
            "reject Update install error: cannot read /proc/self/exe: Permission denied");
  EXPECT_TRUE(server.requests("/updates/latest.json").empty());
}

// The window closes while the update host has gone silent mid-body: the shut-down ends
// the download at once, long before any of its timeouts would.
TEST_F(UpdaterPluginTest, ShutDownEndsAStalledDownload) {
  const std::string release = release_program();
  testing_support::write_file(dir.file("release"), release);
  publish(release, testing_support::minisign_sign(key, dir.file("release")));
  // The server stops sending after 20000 bytes of the body, so the transfer neither ends nor fails
  // by itself.
  server.script({{"match", "/updates/orvanta-lumirel-1.0.1"}, {"stall_after", 20000}});
  UpdaterOptions tuning;
  // With ten-minute timeouts, only shut_down can end the download within the test.
  tuning.head_timeout = std::chrono::minutes(10);
  tuning.idle_timeout = std::chrono::minutes(10);
  auto p = plugin(exe, tuning);
  const std::string offer = call(*p, "check", "{}");
  ASSERT_TRUE(offer.starts_with("resolve ")) << offer;

  page.entries.clear();
  const json args = {{"onEvent", 42}, {"rid", json::parse(offer.substr(8))["rid"]}};
  Reply reply(std::make_shared<LoopReplySink>(loop, page), "unanswered");
  ASSERT_TRUE(p->handle(PluginCall{"download_and_install", args.dump(), reply}));
  ASSERT_TRUE(loop.run_until([&] {
    return !page.entries.empty() && page.entries.back().starts_with(R"(deliver 42 {"event":"Progress")");
  }));

  // The download is rejected as stopped, and the program file is left as it was. No dot-prefixed
  // temporary file named after the program remains in the folder.
  p->shut_down(std::chrono::minutes(1));
  ASSERT_TRUE(loop.run_until([&] { return !page.entries.back().starts_with("deliver "); }));
  EXPECT_EQ(page.entries.back(), "reject Update download error: stopped");
  EXPECT_EQ(testing_support::read_file(exe), old_program);
  for (const auto& name : testing_support::names_in(dir.path())) EXPECT_FALSE(name.starts_with(".orvanta-lumirel"));
}

}  // namespace
}  // namespace lumirel::shell
