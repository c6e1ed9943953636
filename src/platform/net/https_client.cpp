/*
 * Fetches HTTPS resources with libcurl. URLs are checked and split before any request. A client
 * core holds one multi handle and one easy handle, and get configures the easy handle, attaches it
 * and drives it until the response head is complete. The returned response owns that transfer and
 * drives it again for each body chunk. The core's busy flag allows one live response per client:
 * the transfer's destructor detaches and resets the easy handle and clears the flag, so a response
 * must be destroyed before the next get succeeds.
 */
#include "platform/net/https_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <mutex>

#include "platform/net/response_head.h"
#include "platform/net/url_text.h"

namespace lumirel {
namespace {

// How often a wait looks at its stop check and deadline while the network is silent.
constexpr std::chrono::milliseconds kWaitSlice{100};

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// One line, whatever the library wrote into its error buffer.
std::string describe(CURLcode code, const char* detail) {
  // The library's detail in the error buffer is preferred, and the generic text for the code is
  // used only when the detail is empty; newlines become spaces so the text stays on one line.
  std::string text = detail && *detail ? std::string(detail) : std::string(curl_easy_strerror(code));
  std::replace(text.begin(), text.end(), '\n', ' ');
  return std::string(trim_line(text));
}

// curl_global_init runs once per process, and its result is kept in a static, so every later call
// reports the same failure without retrying.
Result<void> global_init() {
  static std::once_flag once;
  static CURLcode code = CURLE_OK;
  std::call_once(once, [] { code = curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (code != CURLE_OK) return fail(describe(code, nullptr));
  return ok();
}

struct UrlHandle {
  // Null when curl_url cannot allocate; parse_https_url checks this before any other use.
  CURLU* h = curl_url();
  ~UrlHandle() { curl_url_cleanup(h); }
  // Copies the library-allocated text into a std::string and frees the original; an absent or
  // unreadable part becomes a failure carrying the library's text.
  Result<std::string> part(CURLUPart which, unsigned flags = 0) const {
    char* out = nullptr;
    CURLUcode rc = curl_url_get(h, which, &out, flags);
    if (rc != CURLUE_OK) return fail(curl_url_strerror(rc));
    std::string s(out);
    curl_free(out);
    return s;
  }
  // Only reports whether the part is present; any text the library returned is freed unread.
  bool has(CURLUPart which) const {
    char* out = nullptr;
    CURLUcode rc = curl_url_get(h, which, &out, 0);
    if (out) curl_free(out);
    return rc == CURLUE_OK;
  }
};

}  // namespace

Result<HttpsUrl> parse_https_url(std::string_view url) {
  UrlHandle u;
  if (!u.h) return fail("out of memory");
  if (url.size() < 8 || !equal_ignoring_case(url.substr(0, 8), "https://")) {
    return fail("refused URL: only https is fetched");
  }
  if (has_control_character(url)) return fail("refused URL: it holds a control character");
  std::string text(url);
  if (CURLUcode rc = curl_url_set(u.h, CURLUPART_URL, text.c_str(), 0); rc != CURLUE_OK) {
    return fail(std::string("invalid URL: ") + curl_url_strerror(rc));
  }
  if (u.has(CURLUPART_USER) || u.has(CURLUPART_PASSWORD)) {
    return fail("refused URL: it carries user information");
  }
  HttpsUrl parts;
  auto host = u.part(CURLUPART_HOST);
  if (!host || host->empty()) return fail("invalid URL: no host");
  parts.host = *host;
  // The library returns an IPv6 host in brackets, and they are stripped, so "[::1]" is stored as
  // "::1".
  if (parts.host.size() > 2 && parts.host.front() == '[') parts.host = parts.host.substr(1, parts.host.size() - 2);
  // Lowercasing makes same_origin's plain comparison ignore the case of host names.
  std::transform(parts.host.begin(), parts.host.end(), parts.host.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  auto port = u.part(CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!port) return fail("invalid URL: " + port.error());
  parts.port = static_cast<std::uint16_t>(std::stoul(*port));
  auto path = u.part(CURLUPART_PATH);
  parts.path = path ? *path : "/";
  if (auto query = u.part(CURLUPART_QUERY); query) parts.path += "?" + *query;
  return parts;
}

Result<HttpsUrl> parse_radio_address(std::string_view address) {
  if (address.empty() || address.find_first_of("/?#@\\ ") != std::string_view::npos ||
      has_control_character(address)) {
    return fail("invalid radio server address: a host, or host:port, is expected");
  }
  auto url = parse_https_url("https://" + std::string(address) + "/");
  if (!url) return fail("invalid radio server address: " + url.error());
  return url;
}

// Only host and port are compared, because every parsed URL is https; hosts are already lowercased
// by parse_https_url.
bool same_origin(const HttpsUrl& a, const HttpsUrl& b) noexcept { return a.host == b.host && a.port == b.port; }

// One multi handle (the connection pool) and one easy handle, reused request after request.
struct HttpsClientCore {
  HttpsClientOptions options;
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
  // Taken by get with exchange, so a second get fails instead of sharing the easy handle; cleared
  // only by the transfer's destructor.
  std::atomic<bool> busy{false};

  // Runs only after every transfer is gone, because each transfer holds a shared_ptr to the core,
  // so the easy handle is already detached from the multi handle by then.
  ~HttpsClientCore() {
    if (easy) curl_easy_cleanup(easy);
    if (multi) curl_multi_cleanup(multi);
  }
};

// One request in flight. Pinned in memory: the library's callbacks point at it.
struct HttpsTransfer {
  std::shared_ptr<HttpsClientCore> core;
  curl_slist* header_list = nullptr;
  // Registered with CURLOPT_ERRORBUFFER; finish reads it when no other detail is given.
  char error_buffer[CURL_ERROR_SIZE] = {};
  // Set only after curl_multi_add_handle succeeds, so the destructor removes the handle only when
  // it was added.
  bool attached = false;

  HttpsResponseHead head;
  bool head_done = false;
  // Bytes gather here between next_chunk calls, so one data chunk may join several library writes.
  std::vector<std::uint8_t> pending;  // body bytes not yet handed out
  std::vector<std::uint8_t> handed;   // the bytes of the last data chunk
  bool done = false;
  CURLcode result = CURLE_OK;
  std::string failure;  // set when done with a failure, or by a refused step

  // The handle is removed before the header list is freed, because an attached handle still points
  // at the list. The reset also drops the callbacks that point at this object before busy is
  // cleared and another get may start.
  ~HttpsTransfer() {
    if (attached) curl_multi_remove_handle(core->multi, core->easy);
    if (header_list) curl_slist_free_all(header_list);
    if (core) {
      // Leave nothing of this request (callbacks, credentials) on the reused handle.
      curl_easy_reset(core->easy);
      core->busy.store(false);
    }
  }

  // Each header line goes to the head parser, and a true result marks the head complete; returning
  // the full byte count tells libcurl that everything was consumed, and any other count would
  // abort the transfer.
  static size_t on_header(char* data, size_t size, size_t count, void* self) {
    auto& t = *static_cast<HttpsTransfer*>(self);
    if (parse_response_head_line(std::string_view(data, size * count), t.head)) t.head_done = true;
    return size * count;
  }

  static size_t on_body(char* data, size_t size, size_t count, void* self) {
    auto& t = *static_cast<HttpsTransfer*>(self);
    t.head_done = true;  // body bytes mean the head is complete, whatever its lines said
    t.pending.insert(t.pending.end(), data, data + size * count);
    return size * count;
  }

  // ready takes precedence over done, so bytes that arrive together with the end are handed out
  // first, and the end is reported by the next call.
  enum class Wait { ready, done, stopped, timed_out };

  // Runs the transfer until `ready` holds, it ends, `stop` fires or `deadline` passes.
  template <class Ready>
  Wait drive(Ready ready, std::optional<std::chrono::steady_clock::time_point> deadline, const StopCheck& stop) {
    for (;;) {
      // Checked before any network work, so data already pending is returned without another
      // perform.
      if (ready()) return Wait::ready;
      if (done) return Wait::done;
      int running = 0;
      // A failure of the multi handle ends the transfer with CURLE_FAILED_INIT and the multi
      // handle's own text.
      if (CURLMcode mc = curl_multi_perform(core->multi, &running); mc != CURLM_OK) {
        finish(CURLE_FAILED_INIT, curl_multi_strerror(mc));
        return Wait::done;
      }
      int queued = 0;
      // Drains every queued message, but only a completion of this core's easy handle finishes the
      // transfer.
      while (CURLMsg* msg = curl_multi_info_read(core->multi, &queued)) {
        if (msg->msg == CURLMSG_DONE && msg->easy_handle == core->easy) finish(msg->data.result, nullptr);
      }
      if (ready()) return Wait::ready;
      if (done) return Wait::done;
      // The stop check runs only after a perform round, so a request that is already satisfied
      // still returns ready.
      if (stop && stop()) return Wait::stopped;
      auto slice = kWaitSlice;
      if (deadline) {
        // The poll slice is shortened to the time left: with 30 ms left, the poll waits at most 30
        // ms, and the next round returns timed_out.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return Wait::timed_out;
        slice = std::min(slice, left);
      }
      // At least 1 ms, so a deadline that rounds to 0 ms never becomes a zero-length poll; network
      // activity ends the poll early.
      curl_multi_poll(core->multi, nullptr, 0, static_cast<int>(std::max<std::int64_t>(1, slice.count())), nullptr);
    }
  }

  // done and result are set even on success; only a failure gets text, from an explicit detail or
  // else from the error buffer.
  void finish(CURLcode code, const char* detail) {
    done = true;
    result = code;
    if (code != CURLE_OK) failure = describe(code, detail ? detail : error_buffer);
  }
};

// Defaulted here, where HttpsTransfer is a complete type, as destroying the unique_ptr requires.
HttpsResponse::HttpsResponse(std::unique_ptr<HttpsTransfer> transfer) : transfer_(std::move(transfer)) {}
HttpsResponse::HttpsResponse(HttpsResponse&&) noexcept = default;
HttpsResponse& HttpsResponse::operator=(HttpsResponse&&) noexcept = default;
HttpsResponse::~HttpsResponse() = default;

const HttpsResponseHead& HttpsResponse::head() const { return transfer_->head; }

BodyChunk HttpsResponse::next_chunk(std::chrono::milliseconds idle_timeout, const StopCheck& stop) {
  HttpsTransfer& t = *transfer_;
  // The deadline counts from this call, so idle_timeout bounds the silence before each chunk, not
  // the whole body.
  auto deadline = std::chrono::steady_clock::now() + idle_timeout;
  auto wait = t.drive([&] { return !t.pending.empty(); }, deadline, stop);
  switch (wait) {
    case HttpsTransfer::Wait::ready:
      // Swapping hands the collected bytes over without copying, and pending reuses the previous
      // chunk's storage. After an end or a failure, later calls report the same outcome, because
      // done stays true.
      t.handed.swap(t.pending);
      t.pending.clear();
      return BodyChunk{BodyChunk::Kind::data, t.handed, {}};
    case HttpsTransfer::Wait::done:
      if (t.result == CURLE_OK) return BodyChunk{BodyChunk::Kind::end, {}, {}};
      return BodyChunk{BodyChunk::Kind::failed, {}, t.failure};
    case HttpsTransfer::Wait::stopped: return BodyChunk{BodyChunk::Kind::stopped, {}, {}};
    case HttpsTransfer::Wait::timed_out: return BodyChunk{BodyChunk::Kind::timed_out, {}, {}};
  }
  return BodyChunk{};
}

Result<std::string> HttpsResponse::read_all(std::chrono::milliseconds idle_timeout, const StopCheck& stop,
                                            std::size_t max_bytes) {
  std::string body;
  for (;;) {
    BodyChunk chunk = next_chunk(idle_timeout, stop);
    switch (chunk.kind) {
      case BodyChunk::Kind::data:
        // The limit is checked before appending, so a body of exactly max_bytes passes: with max
        // 10 and 8 bytes held, a 3-byte chunk makes 11 and fails.
        if (body.size() + chunk.bytes.size() > max_bytes) {
          return fail(std::string(kHttpsBodyTooLarge) + std::to_string(max_bytes) + " bytes");
        }
        body.append(reinterpret_cast<const char*>(chunk.bytes.data()), chunk.bytes.size());
        break;
      case BodyChunk::Kind::end: return body;
      case BodyChunk::Kind::failed: return fail(std::move(chunk.error));
      case BodyChunk::Kind::stopped: return fail(std::string(kHttpsStopped));
      case BodyChunk::Kind::timed_out:
        return fail("no data for " + std::to_string(idle_timeout.count()) + " ms");
    }
  }
}

HttpsClient::HttpsClient(std::shared_ptr<HttpsClientCore> core) : core_(std::move(core)) {}
HttpsClient::HttpsClient(HttpsClient&&) noexcept = default;
HttpsClient& HttpsClient::operator=(HttpsClient&&) noexcept = default;
HttpsClient::~HttpsClient() = default;

Result<HttpsClient> HttpsClient::create(HttpsClientOptions options) {
  // Global initialisation must precede creating any handle.
  if (auto r = global_init(); !r) return fail(std::move(r).error());
  auto core = std::make_shared<HttpsClientCore>();
  core->options = std::move(options);
  core->multi = curl_multi_init();
  core->easy = curl_easy_init();
  // On failure, the core's destructor frees whichever of the two handles was created.
  if (!core->multi || !core->easy) return fail("cannot set up the HTTP client");
  return HttpsClient(std::move(core));
}

Result<HttpsResponse> HttpsClient::get(const HttpsRequest& request, const StopCheck& stop) {
  auto url = parse_https_url(request.url);
  if (!url) return fail(std::move(url).error());
  // Headers are validated before busy is taken, so a refused request never occupies the client. CR
  // or LF would let a value begin a further header line, and a colon in a name would split it.
  for (const auto& h : request.headers) {
    auto bad = [](const std::string& s) { return s.find_first_of("\r\n") != std::string::npos; };
    if (h.name.empty() || bad(h.name) || bad(h.value) || h.name.find(':') != std::string::npos) {
      return fail("refused header: invalid name or value");
    }
  }
  // From here on, every failing return destroys t once t->core is set, and its destructor resets
  // the handle and clears busy again.
  if (core_->busy.exchange(true)) return fail("the HTTP client is still busy with another response");

  auto t = std::make_unique<HttpsTransfer>();
  t->core = core_;
  CURL* e = core_->easy;
  const HttpsClientOptions& o = core_->options;

  for (const auto& h : request.headers) {
    std::string line = h.name + ": " + h.value;
    curl_slist* grown = curl_slist_append(t->header_list, line.c_str());
    if (!grown) return fail("out of memory");
    t->header_list = grown;
  }

  bool set = true;
  // set stays false once any setopt fails; later options are still applied, but the request is
  // refused as a whole.
  auto opt = [&](CURLoption option, auto value) { set = set && curl_easy_setopt(e, option, value) == CURLE_OK; };
  opt(CURLOPT_URL, request.url.c_str());
  opt(CURLOPT_HTTPGET, 1L);
  // Only https is allowed, for the request and for redirects. Redirects are not followed, so a 3xx
  // response is returned as it is.
  opt(CURLOPT_PROTOCOLS_STR, "https");
  opt(CURLOPT_REDIR_PROTOCOLS_STR, "https");
  opt(CURLOPT_FOLLOWLOCATION, 0L);
  opt(CURLOPT_PROXY, "");  // an empty proxy also ignores the *_proxy environment variables
  opt(CURLOPT_NOPROXY, "*");
  opt(CURLOPT_SSL_VERIFYPEER, 1L);
  opt(CURLOPT_SSL_VERIFYHOST, 2L);
  // TLS 1.2 is the lowest version accepted.
  opt(CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  if (o.ca_file) {
    opt(CURLOPT_CAINFO, o.ca_file->c_str());
    // A null CA path leaves the configured CA file as the only trust source.
    opt(CURLOPT_CAPATH, static_cast<const char*>(nullptr));  // that authority alone
  }
  opt(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(o.connect_timeout.count()));
  if (o.keepalive_idle) {
    opt(CURLOPT_TCP_KEEPALIVE, 1L);
    opt(CURLOPT_TCP_KEEPIDLE, static_cast<long>(o.keepalive_idle->count()));
    opt(CURLOPT_TCP_KEEPINTVL, static_cast<long>(o.keepalive_idle->count()));
  }
  // Keeps libcurl from using signals for timeouts, which is required when it runs outside the main
  // thread.
  opt(CURLOPT_NOSIGNAL, 1L);
  opt(CURLOPT_VERBOSE, 0L);  // the library's trace would show the Authorization header
  opt(CURLOPT_HTTPHEADER, t->header_list);
  if (request.basic_auth) {
    opt(CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
    opt(CURLOPT_USERNAME, request.basic_auth->user.c_str());
    opt(CURLOPT_PASSWORD, request.basic_auth->password.c_str());
  }
  opt(CURLOPT_ERRORBUFFER, t->error_buffer);
  opt(CURLOPT_HEADERFUNCTION, &HttpsTransfer::on_header);
  // The callbacks get the raw transfer pointer, which stays valid after t moves into
  // HttpsResponse, because the object itself never moves.
  opt(CURLOPT_HEADERDATA, t.get());
  opt(CURLOPT_WRITEFUNCTION, &HttpsTransfer::on_body);
  opt(CURLOPT_WRITEDATA, t.get());
  if (!set) return fail("cannot set up the HTTP request");

  if (CURLMcode mc = curl_multi_add_handle(core_->multi, e); mc != CURLM_OK) {
    return fail(curl_multi_strerror(mc));
  }
  t->attached = true;

  std::optional<std::chrono::steady_clock::time_point> deadline;
  // Without head_timeout there is no deadline, and only stop ends the wait for the head.
  if (request.head_timeout) deadline = std::chrono::steady_clock::now() + *request.head_timeout;
  switch (t->drive([&] { return t->head_done; }, deadline, stop)) {
    case HttpsTransfer::Wait::ready: break;
    case HttpsTransfer::Wait::done:
      if (t->result != CURLE_OK) return fail(t->failure);
      // A transfer that ended cleanly is accepted when either the head was marked complete or a
      // status line was parsed; otherwise there is no response to return.
      if (!t->head_done && t->head.status == 0) return fail("the server sent no response head");
      break;
    case HttpsTransfer::Wait::stopped: return fail(std::string(kHttpsStopped));
    case HttpsTransfer::Wait::timed_out:
      return fail("no response within " + std::to_string(request.head_timeout->count()) + " ms");
  }
  return HttpsResponse(std::move(t));
}

}  // namespace lumirel
