// test-labels: concurrency, network
// One install at a time: a second call while the first is downloading is refused and
// leaves the first to finish.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/updater/base64.h"
#include "platform/updater/updater.h"
#include "support/elf_fixtures.h"
#include "support/minisign_cli.h"
#include "support/radio_server.h"
#include "support/temp_dir.h"

namespace lumirel {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

TEST(UpdaterThreadTest, ASecondInstallWhileOneRunsIsRefused) {
  testing_support::TempDir dir;
  testing_support::RadioServer server;
  ASSERT_TRUE(server.start());
  const auto key = testing_support::make_minisign_key(dir.path(), "k");
  testing_support::ElfFixture release;
  release.version = "1.0.1";
  release.size = 100000;
  const std::string build = testing_support::make_elf_program(release);
  testing_support::write_file(dir.file("build"), build);
  const auto exe = dir.file("orvanta-lumirel");
  testing_support::write_file(exe, testing_support::make_elf_program({}));

  const std::string file_url = "https://" + server.address() + "/updates/b";
  server.command({{"cmd", "update_file"}, {"path", "/updates/b"}, {"body_b64", encode_base64(build)}});
  server.command({{"cmd", "update_manifest"},
                  {"manifest",
                   {{"version", "1.0.1"},
                    {"url", file_url},
                    {"signature", testing_support::minisign_sign(key, dir.file("build"))}}}});
  UpdaterOptions options;
  options.current_version = parse_semantic_version("1.0.0").value();
  options.executable_path = exe;
  options.running_image = exe;
  options.effective_uid = testing_support::owned_by_a_plain_user(exe);
  options.ca_file = server.ca_file();
  options.idle_timeout = 30s;
  options.trial_start = [](int, const SemanticVersion&, const StopCheck&) { return ok(); };  // the fixture cannot run
  auto updater = Updater::create(make_updater_settings(server.address(), key.setting), options);
  ASSERT_TRUE(updater.ok()) << updater.error();
  // The check must find the offered update; its rid is passed to both install calls so they
  // compete for the same update.
  auto record = (*updater)->check();
  ASSERT_TRUE(record.ok() && record->has_value());
  const auto rid = (*record)->rid;

  std::mutex mutex;
  std::condition_variable changed;
  bool started = false, second_done = false;
  Result<void> first = fail("not run");
  std::thread installer([&] {
    first = (*updater)->download_and_install(rid, [&](const std::string& event) {
      // Only the "Started" event pauses the install; every other event returns at once.
      if (event.find("Started") == std::string::npos) return;
      std::unique_lock lock(mutex);
      started = true;
      changed.notify_all();
      // Hold the first install mid-download until the second call has answered.
      changed.wait_for(lock, 60s, [&] { return second_done; });
    });
  });
  {
    std::unique_lock lock(mutex);
    // Waits until the first install has reported "Started", so the second call below surely
    // overlaps it.
    ASSERT_TRUE(changed.wait_for(lock, 60s, [&] { return started; }));
  }
  auto second = (*updater)->download_and_install(rid, {});
  {
    std::lock_guard lock(mutex);
    // Releases the paused callback; without this, the installer would sit out its full 60-second
    // wait before finishing.
    second_done = true;
    changed.notify_all();
  }
  // Joining first makes the thread's write to `first` visible before it is read below.
  installer.join();

  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error(), std::string(kUpdateInstallError) + "an update is already being installed");
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ(testing_support::read_file(exe), build);
}

}  // namespace
}  // namespace lumirel
