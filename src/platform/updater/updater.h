#pragma once
// The self-update of the Linux build: asks the update host's release manifest whether a
// newer release exists, and on request downloads that release's executable, checks its
// minisign signature against the build's update key and renames it over the running
// executable. The caller (the shell's update plug-in) then restarts the program through
// restart_executable() once the window has ended cleanly.
//
// Every request goes over the project's HTTPS client (certificates and host names always
// checked, https only, no redirects followed); the manifest's file address must be https
// too. Nothing runs with raised privileges: a folder the user cannot write fails the
// install with a clear text and leaves the program as it was.
//
// Threads: check() and download_and_install() may be called from any threads, also at
// the same time; both block on the network, so never call them on the UI thread.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "common/result.h"
#include "platform/net/https_client.h"
#include "platform/updater/elf_image.h"
#include "platform/updater/minisign_key.h"
#include "platform/updater/previous_executable.h"
#include "platform/updater/release_manifest.h"
#include "platform/updater/semantic_version.h"
#include "platform/updater/trial_start.h"
#include "platform/updater/update_target.h"
#include "platform/updater/updater_settings.h"

namespace lumirel {

// The slowest line an update is meant to get through: 1 Mbit/s.
inline constexpr std::uint64_t kSlowestUpdateBytesPerSecond = 128 * 1024;

// The overall limit of a transfer whose body may be `max_bytes` long: that body at the
// slowest rate, plus a minute for the connection and the response head.
constexpr std::chrono::milliseconds transfer_deadline(std::uint64_t max_bytes) {
  return std::chrono::seconds(60 + max_bytes / kSlowestUpdateBytesPerSecond);
}

struct UpdaterOptions {
  SemanticVersion current_version;        // the program's own
  std::filesystem::path executable_path;  // read at start (read_own_executable_path)
  // The file the process runs, which executable_path must name, and who runs it: the
  // install refuses root and another user's file (tests name a stand-in for both).
  std::filesystem::path running_image = "/proc/self/exe";
  uid_t effective_uid = ::geteuid();
  ElfKind elf_kind = this_program_elf_kind();  // what a new file must be built for
  std::vector<std::string> target_keys = update_target_keys();
  std::optional<std::string> ca_file;     // tests: the authority of their update host
  std::chrono::milliseconds connect_timeout{15000};
  std::chrono::milliseconds head_timeout{30000};  // request sent until response head
  std::chrono::milliseconds idle_timeout{30000};  // longest silence within a body
  std::size_t max_manifest_bytes = std::size_t{1} << 20;
  // The largest executable accepted; well above the program's size, far below what a
  // broken or hostile host could fill the disk with.
  std::uint64_t max_download_bytes = std::uint64_t{256} << 20;
  // Whole transfers, counted from the start of the request; a host that trickles bytes
  // just within the idle timeout still ends here. 68 s for the manifest, 35 min for the
  // executable.
  std::chrono::milliseconds manifest_deadline = transfer_deadline(max_manifest_bytes);
  std::chrono::milliseconds download_deadline = transfer_deadline(max_download_bytes);
  // How a verified release is tried before it is installed; empty: try_start_release
  // under the executable's name (tests of files that cannot run put a stand-in here).
  TrialStart trial_start;
  // Told what an install kept, for the restart (null: nobody asks).
  std::shared_ptr<KeptPrevious> kept_previous;
};

// A newer release found by check(), as the page reads it.
struct UpdateRecord {
  std::uint32_t rid = 0;             // names the pending update in download_and_install
  std::string current_version;
  std::string version;
  std::optional<std::string> date;   // the manifest's pub_date in UTC, RFC 3339
  std::optional<std::string> body;   // the release notes
  nlohmann::json raw_json;           // the manifest's fields that were read (ReleaseManifest::raw)
};

// {"rid":..,"currentVersion":..,"version":..,"date":..,"body":..,"rawJson":..}; absent
// values are null.
nlohmann::ordered_json to_json(const UpdateRecord& record);

// Receives the progress messages of a download as JSON texts, in order:
//   {"event":"Started","data":{"contentLength":N}}   (no contentLength when unknown)
//   {"event":"Progress","data":{"chunkLength":N}}    (per piece received)
//   {"event":"Finished"}                               (the download is complete)
// Called on the thread of download_and_install; must not throw.
using UpdateEventSink = std::function<void(const std::string& message)>;

// Failure texts begin with the step that failed.
inline constexpr std::string_view kUpdateCheckError = "Update check error: ";
inline constexpr std::string_view kUpdateDownloadError = "Update download error: ";
inline constexpr std::string_view kUpdateSignatureError = "Update signature error: ";
inline constexpr std::string_view kUpdateInstallError = "Update install error: ";

class Updater {
 public:
  // Fails when the settings are unusable (see check_updater_settings) or the executable
  // path is empty.
  static Result<std::unique_ptr<Updater>> create(const UpdaterSettings& settings, UpdaterOptions options);

  Updater(const Updater&) = delete;
  Updater& operator=(const Updater&) = delete;

  // Fetches and reads the release manifest. Answers nothing when its version is not
  // newer than the program's, else the record of the release, which stays pending under
  // its rid. Fails on a network failure, a status other than 200, or a manifest that
  // read_release_manifest refuses, or when the manifest has not fully arrived within
  // manifest_deadline. `stop` ends the waits early (kHttpsStopped).
  Result<std::optional<UpdateRecord>> check(const StopCheck& stop = {});

  // Downloads the pending update `rid` into a new file beside the executable, reporting
  // progress to `on_event`, checks its signature, that it is a program for this computer
  // and that its version note says the offered version, starts it once to see that it
  // loads here and says that version (trial_start.h; `stop` ends it, and then nothing is
  // installed), keeps the old executable as its
  // previous file (previous_executable.h, recorded in kept_previous) and puts the new one
  // in its place, provided the executable is still the file checked first. Refuses
  // before any download when the executable is not this process's own file, belongs to
  // another user or the program runs as root (check_update_target). The download fails
  // when it has not ended within download_deadline; `stop` ends it early
  // (kHttpsStopped). On failure the executable is unchanged, no new file is left behind,
  // and the update stays pending so that it can be tried again. One install at a time.
  Result<void> download_and_install(std::uint32_t rid, const UpdateEventSink& on_event, const StopCheck& stop = {});

  const std::filesystem::path& executable_path() const { return options_.executable_path; }

 private:
  Updater(UpdaterSettings settings, UpdaterOptions options, MinisignPublicKey key);
  Result<HttpsClient> client() const;
  Result<void> install(const ReleaseManifest& release, const UpdateEventSink& on_event, const StopCheck& stop);

  const UpdaterSettings settings_;
  const UpdaterOptions options_;
  const MinisignPublicKey key_;

  std::mutex mutex_;  // guards what follows
  std::map<std::uint32_t, ReleaseManifest> pending_;
  std::uint32_t next_rid_ = 1;
  bool installing_ = false;
};

}  // namespace lumirel
