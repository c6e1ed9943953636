/*
 * Checks a release manifest over HTTPS and installs the release it offers in place of the running
 * executable. check fetches the manifest within size and time limits and records a newer release
 * under a new rid in pending_. download_and_install takes one rid, allows one install at a time,
 * and clears pending_ once it succeeds. install runs in a fixed order: it parses the signature,
 * checks the target, stages and downloads, verifies the bytes read back from disk, checks the
 * image, runs a trial start, and then keeps the previous file and installs the staged one.
 * Progress goes out as JSON strings through an optional sink.
 */
#include "platform/updater/updater.h"

#include <algorithm>

#include "common/whole_number.h"
#include "platform/net/http_status.h"
#include "platform/updater/minisign_signature.h"
#include "platform/updater/previous_executable.h"
#include "platform/updater/staged_executable.h"
#include "platform/updater/update_checks.h"

namespace lumirel {
namespace {

std::optional<std::uint64_t> content_length(const HttpsResponseHead& head) {
  const auto text = head.header("content-length");
  // A missing or empty header gives no length, and the download then skips both the early size
  // refusal and the final length comparison.
  if (!text || text->empty()) return std::nullopt;
  return parse_whole_number<std::uint64_t>(*text);
}

// The data object is always present; contentLength appears only with a declared length, so without
// one the event is {"event":"Started","data":{}}.
std::string started_event(std::optional<std::uint64_t> length) {
  nlohmann::ordered_json data = nlohmann::ordered_json::object();
  if (length) data["contentLength"] = *length;
  return nlohmann::ordered_json{{"event", "Started"}, {"data", std::move(data)}}.dump();
}

// One event per piece handed over by read_body, carrying that piece's size, not a running total.
std::string progress_event(std::size_t chunk) {
  return nlohmann::ordered_json{{"event", "Progress"}, {"data", {{"chunkLength", chunk}}}}.dump();
}

std::string finished_event() { return nlohmann::ordered_json{{"event", "Finished"}}.dump(); }

// An empty sink drops every event, so the callers need not test for one.
void emit(const UpdateEventSink& on_event, const std::string& message) {
  if (on_event) on_event(message);
}

// The overall limit of one transfer, from the start of its request.
class Deadline {
 public:
  // at_ is fixed at construction, so the limit counts from before the request is sent and covers
  // headers and body alike.
  explicit Deadline(std::chrono::milliseconds total)
      : total_(total), at_(std::chrono::steady_clock::now() + total) {}
  // A wait of at most `limit` that ends no later than the deadline.
  std::chrono::milliseconds cap(std::chrono::milliseconds limit) const {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(at_ - std::chrono::steady_clock::now());
    // With total 60000 ms and 59800 ms gone, cap(30000) gives 200; once the deadline has passed,
    // the negative remainder is clamped to 0.
    return std::clamp(left, std::chrono::milliseconds(0), limit);
  }
  std::chrono::milliseconds total() const { return total_; }

 private:
  std::chrono::milliseconds total_;
  std::chrono::steady_clock::time_point at_;
};

// Hands the body's pieces to `piece` until it ends. Each wait lasts at most `idle` and
// never past `deadline`. Failures of its own are texts after `prefix`, `what` naming the
// transfer; a failure of `piece` is returned as it is.
Result<void> read_body(HttpsResponse& response, std::chrono::milliseconds idle, const Deadline& deadline,
                       const StopCheck& stop, std::string_view prefix, std::string_view what,
                       const std::function<Result<void>(std::span<const std::uint8_t>)>& piece) {
  const auto failure = [&](const std::string& why) { return fail(std::string(prefix) + why); };
  for (;;) {
    // The wait is recomputed each round, so the idle limit shrinks as the deadline nears.
    const auto wait = deadline.cap(idle);
    const BodyChunk chunk = response.next_chunk(wait, stop);
    switch (chunk.kind) {
      case BodyChunk::Kind::data:
        // The failure from piece is passed on unchanged, so its own prefix, such as an install
        // error from a write, is kept.
        if (auto taken = piece(chunk.bytes); !taken) return taken;
        break;
      case BodyChunk::Kind::end: return ok();
      case BodyChunk::Kind::failed: return failure(chunk.error);
      case BodyChunk::Kind::stopped: return failure(std::string(kHttpsStopped));
      case BodyChunk::Kind::timed_out:
        // A wait shorter than idle means the deadline cut it short: with idle 30000 ms and 5000 ms
        // left, the wait is 5000, and the time-out is reported as the overall limit rather than as
        // idle time.
        if (wait < idle)
          return failure(std::string(what) + " took longer than " + std::to_string(deadline.total().count()) + " ms");
        return failure("no data for " + std::to_string(idle.count()) + " ms");
    }
  }
}

// Sets a flag for as long as it lives.
class FlagHold {
 public:
  // The constructor does not set the flag: the caller sets it under the same mutex first, and this
  // object only takes over its clearing.
  FlagHold(std::mutex& mutex, bool& flag) : mutex_(mutex), flag_(flag) {}
  // Clearing happens under the lock on every way out of download_and_install, errors included, so
  // a failed install does not block the next one.
  ~FlagHold() {
    std::lock_guard lock(mutex_);
    flag_ = false;
  }
  FlagHold(const FlagHold&) = delete;
  FlagHold& operator=(const FlagHold&) = delete;

 private:
  std::mutex& mutex_;
  bool& flag_;
};

}  // namespace

nlohmann::ordered_json to_json(const UpdateRecord& record) {
  nlohmann::ordered_json out;
  out["rid"] = record.rid;
  out["currentVersion"] = record.current_version;
  out["version"] = record.version;
  // A missing date or body is written as JSON null rather than left out.
  out["date"] = record.date ? nlohmann::ordered_json(*record.date) : nlohmann::ordered_json(nullptr);
  out["body"] = record.body ? nlohmann::ordered_json(*record.body) : nlohmann::ordered_json(nullptr);
  // raw_json is re-parsed from its dumped text, which gives an ordered_json copy.
  out["rawJson"] = nlohmann::ordered_json::parse(record.raw_json.dump());
  return out;
}

Result<std::unique_ptr<Updater>> Updater::create(const UpdaterSettings& settings, UpdaterOptions options) {
  // Every invalid input fails here, so an Updater that exists has checked settings, a non-empty
  // executable path and a parsed key.
  if (auto checked = check_updater_settings(settings); !checked) return fail(checked.error());
  if (options.executable_path.empty()) return fail("invalid updater options: no executable path");
  auto key = parse_minisign_public_key_setting(settings.pubkey);
  if (!key) return fail("invalid updater public key: " + key.error());
  return std::unique_ptr<Updater>(new Updater(settings, std::move(options), *key));
}

Updater::Updater(UpdaterSettings settings, UpdaterOptions options, MinisignPublicKey key)
    : settings_(std::move(settings)), options_(std::move(options)), key_(key) {}

// A new client is made for each operation, from the connect timeout and CA file in the options.
Result<HttpsClient> Updater::client() const {
  HttpsClientOptions o;
  o.connect_timeout = options_.connect_timeout;
  o.ca_file = options_.ca_file;
  return HttpsClient::create(o);
}

Result<std::optional<UpdateRecord>> Updater::check(const StopCheck& stop) {
  auto client = this->client();
  if (!client) return fail(std::string(kUpdateCheckError) + client.error());
  const Deadline deadline(options_.manifest_deadline);
  // Only the first endpoint is asked, and the wait for headers is capped by the same deadline that
  // later bounds the body.
  auto response = client->get({settings_.endpoints.front(), {{"Accept", "application/json"}}, std::nullopt,
                               deadline.cap(options_.head_timeout)},
                              stop);
  if (!response) return fail(std::string(kUpdateCheckError) + response.error());
  // Any status but 200 fails, other 2xx answers included.
  if (response->status() != 200) {
    return fail(std::string(kUpdateCheckError) + "the update host answered " + describe_http_status(response->status()));
  }
  std::string body;
  auto read = read_body(*response, options_.idle_timeout, deadline, stop, kUpdateCheckError, "the manifest",
                        [&](std::span<const std::uint8_t> piece) -> Result<void> {
                          // The size is tested before appending, so the body never exceeds the
                          // limit: with a limit of 65536, 65000 bytes held and a 1000-byte piece,
                          // the piece is refused.
                          if (body.size() + piece.size() > options_.max_manifest_bytes)
                            return fail(std::string(kUpdateCheckError) + "response body larger than " +
                                        std::to_string(options_.max_manifest_bytes) + " bytes");
                          body.append(reinterpret_cast<const char*>(piece.data()), piece.size());
                          return ok();
                        });
  // The error already carries kUpdateCheckError from read_body or the piece, so it is not prefixed
  // again.
  if (!read) return fail(read.error());
  auto manifest = read_release_manifest(body, options_.target_keys);
  if (!manifest) return fail(std::string(kUpdateCheckError) + manifest.error());
  // An equal or older version gives an empty answer and uses no rid.
  if (manifest->version <= options_.current_version) return std::optional<UpdateRecord>{};

  UpdateRecord record;
  record.current_version = to_string(options_.current_version);
  record.version = to_string(manifest->version);
  if (manifest->pub_date) record.date = format_rfc3339_utc(*manifest->pub_date);
  record.body = manifest->notes;
  record.raw_json = manifest->raw;
  // Only rid numbering and pending_ need the lock; the network work above runs without it.
  std::lock_guard lock(mutex_);
  record.rid = next_rid_++;
  pending_.emplace(record.rid, std::move(*manifest));
  return std::optional<UpdateRecord>(std::move(record));
}

Result<void> Updater::download_and_install(std::uint32_t rid, const UpdateEventSink& on_event, const StopCheck& stop) {
  ReleaseManifest release;
  {
    std::lock_guard lock(mutex_);
    const auto it = pending_.find(rid);
    if (it == pending_.end()) {
      return fail(std::string(kUpdateInstallError) + "no pending update with rid " + std::to_string(rid));
    }
    // This is tested after the rid lookup, so a second caller with a valid rid is refused while an
    // install runs.
    if (installing_) return fail(std::string(kUpdateInstallError) + "an update is already being installed");
    installing_ = true;
    // The release is copied so that the long install below runs without the lock.
    release = it->second;
  }
  // Created only after the lock is released, since its destructor takes the same mutex.
  FlagHold hold(mutex_, installing_);
  if (auto done = install(release, on_event, stop); !done) return done;
  // The program on disk is the new release now; what was pending refers to the old one.
  std::lock_guard lock(mutex_);
  // Only a successful install clears pending_; after a failure the same rid can be tried again.
  pending_.clear();
  return ok();
}

Result<void> Updater::install(const ReleaseManifest& release, const UpdateEventSink& on_event, const StopCheck& stop) {
  const auto download_error = [](std::string why) { return fail(std::string(kUpdateDownloadError) + why); };
  // The signature text is parsed before anything touches disk or network, so a malformed one costs
  // nothing.
  auto signature = parse_minisign_signature(release.signature);
  if (!signature) return fail(std::string(kUpdateSignatureError) + signature.error());

  // The target and its folder are tried first, so an install that cannot succeed
  // downloads nothing.
  auto target = check_update_target(options_.executable_path, options_.running_image, options_.effective_uid,
                                    options_.elf_kind, options_.current_version);
  if (!target) return fail(std::string(kUpdateInstallError) + target.error());
  auto staged = StagedExecutable::create(options_.executable_path);
  if (!staged) return fail(std::string(kUpdateInstallError) + staged.error());

  auto client = this->client();
  if (!client) return download_error(client.error());
  const Deadline deadline(options_.download_deadline);
  // Unlike the manifest request, this one sends no Accept header.
  auto response = client->get({release.url, {}, std::nullopt, deadline.cap(options_.head_timeout)}, stop);
  if (!response) return download_error(response.error());
  if (response->status() != 200) {
    return download_error("the update host answered " + describe_http_status(response->status()));
  }
  const auto length = content_length(response->head());
  const auto too_large = "the update is larger than " + std::to_string(options_.max_download_bytes) + " bytes";
  // A declared length over the limit is refused before any byte is written.
  if (length && *length > options_.max_download_bytes) return download_error(too_large);

  emit(on_event, started_event(length));
  std::uint64_t received = 0;
  auto read = read_body(*response, options_.idle_timeout, deadline, stop, kUpdateDownloadError, "the download",
                        [&](std::span<const std::uint8_t> piece) -> Result<void> {
                          received += piece.size();
                          // The actual byte count is tested as well, before the write, so a server
                          // that declares no length or a wrong one is still stopped, and the piece
                          // that crosses the limit is never written.
                          if (received > options_.max_download_bytes) return download_error(too_large);
                          // A write failure is reported as an install error, not a download error,
                          // because it concerns the local file.
                          if (auto written = staged->write(piece); !written)
                            return fail(std::string(kUpdateInstallError) + written.error());
                          emit(on_event, progress_event(piece.size()));
                          return ok();
                        });
  if (!read) return read;
  // The body must match a declared length exactly: declared 1000 bytes with 900 received fails
  // here.
  if (length && received != *length) {
    return download_error("the download ended after " + std::to_string(received) + " of " +
                          std::to_string(*length) + " bytes");
  }
  // Finished marks the end of the transfer only; writing, verification, the checks and the install
  // still follow and can fail.
  emit(on_event, finished_event());
  if (auto done = staged->finish_writing(); !done) return fail(std::string(kUpdateInstallError) + done.error());

  // What is checked is what is on disk, the very bytes the rename will put in place.
  MinisignVerifier verifier(key_, std::move(*signature));
  // The verifier is fed the pieces in the order read_back delivers them from the staged file.
  if (auto read = staged->read_back([&](std::span<const std::uint8_t> piece) { verifier.update(piece); }); !read) {
    return fail(std::string(kUpdateInstallError) + read.error());
  }
  // The signature covers the bytes on disk, and only these bytes go on to the image check and the
  // trial.
  if (auto verified = verifier.finish(); !verified) return fail(std::string(kUpdateSignatureError) + verified.error());

  // Signed bytes of another release or another processor would replace a working
  // program with one that is older than offered or cannot start.
  if (auto image = check_release_image(staged->descriptor(), options_.elf_kind, release.version,
                                       options_.current_version);
      !image) {
    return fail(std::string(kUpdateInstallError) + image.error());
  }
  // Checked bytes may still not start here: a library, or a version of one, that this
  // system lacks ends the program in the loader, after the restart, with no way back.
  const auto trial = options_.trial_start ? options_.trial_start(staged->descriptor(), release.version, stop)
                                          : try_start_release(staged->descriptor(),
                                                              options_.executable_path.filename().string(),
                                                              release.version, kTrialStartLimit, stop);
  // The window closed during the trial: nothing is installed after that.
  if (stop && stop()) return fail(std::string(kUpdateInstallError) + std::string(kHttpsStopped));
  // A release that fails the trial is never installed, and the running program is left as it is.
  if (!trial) {
    return fail(std::string(kUpdateInstallError) + "the new program " + to_string(release.version) +
                " cannot start on this computer: " + trial.error());
  }
  // The download may have taken half an hour: the file replaced must still be the one
  // checked then.
  auto kept = keep_previous_executable(options_.executable_path, *target);
  // The previous file is kept before the staged one is installed, and both are given the identity
  // checked before the download.
  if (!kept) return fail(std::string(kUpdateInstallError) + kept.error());
  auto installed = staged->install(*target);
  if (!installed) {
    // When the install fails, the copy just kept is removed again, so a failed attempt leaves no
    // previous file behind.
    remove_previous_executable(options_.executable_path);
    return fail(std::string(kUpdateInstallError) + installed.error());
  }
  // The kept file is recorded only after a successful install, and only when a recorder was
  // supplied.
  if (options_.kept_previous) options_.kept_previous->record(*kept);
  return ok();
}

}  // namespace lumirel
