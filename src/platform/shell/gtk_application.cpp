// The shell on GTK 3 and WebKitGTK: the window, the page served from the asset table
// under the application's own scheme, the bridge (its answers: gtk_bridge_reply.h),
// events into the page, navigation refusal, WebDriver automation and the bookkeeping of
// WebKit's helper processes. The crash reload, the folder choice and the page's close
// have files of their own (gtk_crash_reload.h, gtk_folder_choice.h, gtk_page_close.h).
// Every callback that GLib, GTK or WebKit calls runs its body at_callback_edge.

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include <sys/random.h>
#include <unistd.h>

#include "common/log.h"
#include "platform/shell/application_builder.h"
#include "platform/shell/asset_response.h"
#include "platform/shell/bridge_message.h"
#include "platform/shell/callback_edge.h"
#include "platform/shell/compositing_choice.h"
#include "platform/shell/gtk_bridge_reply.h"
#include "platform/shell/gtk_crash_reload.h"
#include "platform/shell/gtk_folder_choice.h"
#include "platform/shell/gtk_objects.h"
#include "platform/shell/gtk_page_close.h"
#include "platform/shell/leftover_children.h"
#include "platform/shell/page_origin.h"
#include "platform/shell/plugins/opener_plugin.h"
#include "platform/shell/running_application.h"
#include "platform/shell/ui_thread.h"
#include "platform/shell/window_host.h"

namespace lumirel::shell {
namespace {

constexpr std::string_view tag = "[Shell]";
constexpr const char* kBridgeHandler = "lumirel";
// The page's delivery function, called with its arguments, never with pasted text.
constexpr std::string_view kDeliverBody = "window.__lumirel && window.__lumirel.deliver(callbackId, payloadJson);";
// The page's own documents, the only ones that get the bridge's key.
constexpr const char* kOwnPages[] = {"lumirel://localhost/*", nullptr};
// What the window shows where the page is not: the page's own background, behind a
// crashed page waiting for its reload and behind the text once reloading has given up,
// in the page's colours.
constexpr const char* kBackdropStyle =
    "box.page-backdrop { background-color: #0a0c0f; }"
    "box.page-backdrop label { color: #e8e2d6; font-family: 'Cormorant Garamond', serif; font-size: 18px; }";
// WebKit names its helper processes so (the kernel keeps 15 characters of a name).
constexpr const char* kHelperNamePrefix = "WebKit";
// A start waits this long for an earlier window's helpers: they end within seconds, but
// a start must not hang on one that does not.
constexpr std::chrono::seconds kHelperWait{30};
// How long after an automation session's end the window waits to hear of a crash of the
// page (WebKit tells of it right after the session's end, on the same main loop turn).
constexpr guint kSessionEndCrashWait = 250;  // ms

// Local storage and the rest of the page's data live here, so they survive a restart.
std::string website_data_dir(const std::string& identifier) {
  return std::string(g_get_user_data_dir()) + "/" + identifier;
}

// GL compositing where a GPU draws it, none where GL would be software (see
// compositing_choice.h); WebKit's default is on.
void apply_compositing_choice(WebKitSettings* settings) {
  const CompositingChoice choice = choose_compositing(CompositingEnvironment::from_process(), [] {
    return probe_renderer();
  });
  webkit_settings_set_hardware_acceleration_policy(settings, choice.accelerated
                                                                 ? WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS
                                                                 : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  log::out(std::string(tag) + " Accelerated compositing " + (choice.accelerated ? "on: " : "off: ") + choice.reason);
}

// The helpers of the window that ended last, for the next start to wait for.
std::string helpers_file(const std::string& identifier) { return website_data_dir(identifier) + "/window-helpers"; }

class Shell final : public WindowHost {
 public:
  Shell() = default;
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  // Takes the application over, builds the window and runs the setup hook.
  Result<void> open(std::unique_ptr<RunningApplication> app);
  void show() { gtk_widget_show_all(window_); }

  void choose_folder(const std::string& title, std::function<void(std::optional<std::string>)> done) override;
  void end_window_then(std::function<void()> after) override;

  // After the event loop: what a plug-in asked to run in place of the normal end, if any.
  std::function<void()> take_after_end() { return std::move(after_end_); }
  void shut_down_plugins() { app_->router().shut_down_plugins(); }

 private:
  Result<void> make_context();
  void make_window();
  void load_page();
  std::string page_url() const { return app_url(app_->window().page); }

  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self);
  static gboolean on_bridge_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                                    gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self);
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static void on_view_close(WebKitWebView*, gpointer self);
  static gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer self);
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self);
  static WebKitWebView* on_automation_create_web_view(WebKitAutomationSession*, gpointer self);
  static void on_automation_will_close(WebKitAutomationSession*, gpointer self);
  // An ended automation session, and the crashes counted when it ended.
  struct SessionEnd {
    Shell* shell;
    std::uint64_t crashes;
  };
  static gboolean close_after_session_end(gpointer data);

  void answer_scheme_request(WebKitURISchemeRequest* request);
  void route_bridge_message(JSCValue* message, WebKitScriptMessageReply* reply);
  // Uses or ignores the decision and sets `decided` as it does.
  void decide_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, bool& decided);
  void deliver(std::int64_t callback_id, const std::string& payload_json);
  void open_link(const std::string& url);
  // Lets the page write what it holds back, then destroys the window (gtk_page_close.h).
  void close_window();
  void destroy_window();
  bool handle_automation_call(const std::string& command, const std::string& args_json, ReplySink& sink);

  std::unique_ptr<RunningApplication> app_;
  GPtr<WebKitWebContext> context_;
  GPtr<WebKitUserContentManager> content_;
  GtkWidget* window_ = nullptr;  // owned by GTK once shown
  WebKitWebView* view_ = nullptr;
  std::shared_ptr<AnswerContexts> answer_contexts_;
  std::unique_ptr<PageCrashReload> crash_reload_;
  FolderChoice folder_choice_;
  std::function<void()> after_end_;
  bool closing_ = false;
  // Handed only to the top frame of the page's own documents: a call without it comes
  // from a sub-frame (WebKit does not say which frame posted), and is refused.
  std::string bridge_key_;
};

// A key no other document can guess: 128 random bits as hex.
Result<std::string> new_bridge_key() {
  unsigned char bytes[16];
  if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes))
    return fail("cannot make the bridge's key");
  std::string key;
  for (unsigned char b : bytes) {
    constexpr const char* digits = "0123456789abcdef";
    key += digits[b >> 4];
    key += digits[b & 15];
  }
  return key;
}

Result<void> Shell::make_context() {
  const std::string& id = app_->context().configuration.identifier;
  std::string data_dir = website_data_dir(id);
  std::string cache_dir = std::string(g_get_user_cache_dir()) + "/" + id;
  for (const std::string& dir : {data_dir, cache_dir})
    if (g_mkdir_with_parents(dir.c_str(), 0700) != 0) return fail("cannot create " + dir);
  GPtr<WebKitWebsiteDataManager> data(webkit_website_data_manager_new(
      "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr));
  context_.reset(webkit_web_context_new_with_website_data_manager(data.get()));
  // One page that never navigates: no back/forward cache and the smallest memory cache,
  // which its few embedded assets fit.
  webkit_web_context_set_cache_model(context_.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

  // The page's scheme is secure and CORS-enabled: module scripts load from it, and its
  // origin (scheme and host) is a real one, so local storage is kept.
  webkit_web_context_register_uri_scheme(context_.get(), std::string(kAppScheme).c_str(), &Shell::on_scheme_request,
                                         this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_.get());
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kAppScheme).c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(kAppScheme).c_str());

  if (app_->options().allow_automation) {
    webkit_web_context_set_automation_allowed(context_.get(), TRUE);
    g_signal_connect(context_.get(), "automation-started", G_CALLBACK(&Shell::on_automation_started), this);
  }

  content_.reset(webkit_user_content_manager_new());
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(content_.get(), kBridgeHandler,
                                                                              nullptr))
    return fail("cannot register the bridge");
  auto key = new_bridge_key();
  if (!key) return fail(key.error());
  bridge_key_ = std::move(*key);
  // Every frame sees the message handler; only the top frame of an own document learns
  // the key, before any of its scripts runs, and cannot lose or change it.
  const std::string key_script = "Object.defineProperty(window, '__lumirelBridgeKey', {value: '" + bridge_key_ + "'});";
  WebKitUserScript* script = webkit_user_script_new(key_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kOwnPages, nullptr);
  webkit_user_content_manager_add_script(content_.get(), script);
  webkit_user_script_unref(script);
  g_signal_connect(content_.get(), "script-message-with-reply-received::lumirel",
                   G_CALLBACK(&Shell::on_bridge_message), this);
  return ok();
}

void Shell::make_window() {
  const WindowSettings& w = app_->window();
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window_), w.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window_), static_cast<int>(w.width), static_cast<int>(w.height));
  GdkGeometry hints{};
  int mask = 0;
  if (w.min_width && w.min_height) {
    hints.min_width = static_cast<int>(*w.min_width);
    hints.min_height = static_cast<int>(*w.min_height);
    mask |= GDK_HINT_MIN_SIZE;
  }
  if (w.max_width && w.max_height) {
    hints.max_width = static_cast<int>(*w.max_width);
    hints.max_height = static_cast<int>(*w.max_height);
    mask |= GDK_HINT_MAX_SIZE;
  }
  if (mask) gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints, GdkWindowHints(mask));
  gtk_window_set_resizable(GTK_WINDOW(window_), w.resizable);
  if (w.center) gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);

  const IconImage& icon = app_->context().default_window_icon;
  if (icon.width > 0 && icon.rgba.size() == static_cast<std::size_t>(icon.width * icon.height * 4)) {
    GPtr<GdkPixbuf> pixbuf(gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, icon.width,
                                                    icon.height, icon.width * 4, nullptr, nullptr));
    gtk_window_set_icon(GTK_WINDOW(window_), pixbuf.get());
  }

  GPtr<WebKitSettings> settings(webkit_settings_new());
  webkit_settings_set_enable_developer_extras(settings.get(), w.devtools || app_->options().allow_automation);
  apply_compositing_choice(settings.get());
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_.get(), "user-content-manager",
                                       content_.get(), "settings", settings.get(), "is-controlled-by-automation",
                                       app_->options().allow_automation ? TRUE : FALSE, nullptr));
  answer_contexts_ = std::make_shared<AnswerContexts>(view_);
  // The crash reload's texts lie over the view.
  GtkWidget* overlay = gtk_overlay_new();
  gtk_container_add(GTK_CONTAINER(overlay), GTK_WIDGET(view_));
  crash_reload_ = std::make_unique<PageCrashReload>(
      view_, GTK_OVERLAY(overlay),
      PageCrashReload::Hooks{[this] { load_page(); }, [this] { app_->events()->clear(); },
                             [this](std::function<void()> stopped) { app_->page_lost(std::move(stopped)); }});
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_box_pack_start(GTK_BOX(box), overlay, TRUE, TRUE, 0);
  GPtr<GtkCssProvider> style(gtk_css_provider_new());
  gtk_css_provider_load_from_data(style.get(), kBackdropStyle, -1, nullptr);
  gtk_style_context_add_provider_for_screen(gtk_widget_get_screen(box), GTK_STYLE_PROVIDER(style.get()),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  gtk_style_context_add_class(gtk_widget_get_style_context(box), "page-backdrop");
  gtk_container_add(GTK_CONTAINER(window_), box);

  g_signal_connect(view_, "decide-policy", G_CALLBACK(&Shell::on_decide_policy), this);
  g_signal_connect(view_, "create", G_CALLBACK(&Shell::on_create), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(&Shell::on_load_changed), this);
  g_signal_connect(view_, "close", G_CALLBACK(&Shell::on_view_close), this);
  g_signal_connect(window_, "delete-event", G_CALLBACK(&Shell::on_delete_event), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) { gtk_main_quit(); }), nullptr);
}

Result<void> Shell::open(std::unique_ptr<RunningApplication> app) {
  app_ = std::move(app);
  if (auto r = make_context(); !r) return r;
  make_window();
  app_->events()->attach(&post_to_ui_thread,
                         [this](std::int64_t id, const std::string& payload) { deliver(id, payload); });
  if (auto r = app_->run_setup(); !r) return r;
  load_page();
  return ok();
}

void Shell::load_page() { webkit_web_view_load_uri(view_, page_url().c_str()); }

void Shell::on_scheme_request(WebKitURISchemeRequest* request, gpointer self) {
  at_callback_edge("A request for a page file", [&] { static_cast<Shell*>(self)->answer_scheme_request(request); });
}

void Shell::answer_scheme_request(WebKitURISchemeRequest* request) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  AssetResponse answer;
  if (uri && is_app_url(uri)) {
    gchar* path = g_uri_unescape_string(webkit_uri_scheme_request_get_path(request), nullptr);
    if (path) answer = serve_asset(*app_->context().assets, path);
    g_free(path);
  }
  GBytes* bytes = g_bytes_new(answer.body.data(), answer.body.size());
  GPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
  g_bytes_unref(bytes);
  GPtr<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(answer.body.size())));
  webkit_uri_scheme_response_set_status(response.get(), answer.status, answer.reason.c_str());
  webkit_uri_scheme_response_set_content_type(response.get(), answer.content_type.c_str());
  // The page's fetch() sees headers only when they are set as such; WebKit reads the
  // document's policy from them.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(headers, "Content-Type", answer.content_type.c_str());
  soup_message_headers_replace(headers, "Content-Security-Policy", std::string(kContentSecurityPolicy).c_str());
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers over
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

gboolean Shell::on_bridge_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                                  gpointer self) {
  // Where routing fails, the reply goes unanswered and WebKit answers it itself.
  at_callback_edge("A call of the page", [&] { static_cast<Shell*>(self)->route_bridge_message(message, reply); });
  return TRUE;
}

void Shell::route_bridge_message(JSCValue* message, WebKitScriptMessageReply* reply) {
  // The message's context is WebKit's, and only for as long as WebKit keeps it; the
  // call keeps its reply alone (gtk_bridge_reply.h).
  answer_contexts_->seen(jsc_value_get_context(message));
  auto sink = std::make_shared<BridgeReplySink>(reply, answer_contexts_, app_->events());
  gchar* json = jsc_value_to_json(message, 0);
  auto parsed = parse_bridge_message(json ? json : "");
  g_free(json);
  if (!parsed) {
    sink->reject(parsed.error());
    return;
  }
  // The navigation policy holds every frame of the view to the application's origin; on
  // top of that the document shown must be ours, and the caller its top frame.
  const char* shown = webkit_web_view_get_uri(view_);
  CallOrigin origin{app_->window().label,
                    shown != nullptr && is_app_url(shown) && bridge_key_matches(parsed->key, bridge_key_)};
  if (origin.local_page && app_->options().allow_automation &&
      handle_automation_call(parsed->command, parsed->args_json, *sink))
    return;
  app_->router().route(std::move(parsed->command), std::move(parsed->args_json), origin, std::move(sink));
}

gboolean Shell::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                 gpointer self) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  bool decided = false;
  at_callback_edge("A navigation decision", [&] { static_cast<Shell*>(self)->decide_policy(decision, type, decided); });
  // A navigation whose decision failed is refused, not left to WebKit's default.
  if (!decided) webkit_policy_decision_ignore(decision);
  return TRUE;
}

void Shell::decide_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, bool& decided) {
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  std::string url = uri ? uri : "";
  bool new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
  NavigationRequest request{url,
                            new_window || webkit_navigation_action_get_navigation_type(action) ==
                                              WEBKIT_NAVIGATION_TYPE_LINK_CLICKED,
                            webkit_navigation_action_is_user_gesture(action) != FALSE};
  NavigationVerdict verdict = decide_navigation(request, app_->options().test_foreign_origin);
  decided = true;
  if (verdict == NavigationVerdict::allow && !new_window) {
    webkit_policy_decision_use(decision);
    return;
  }
  // The page opens no windows and shows nothing but its own documents.
  webkit_policy_decision_ignore(decision);
  if (verdict == NavigationVerdict::hand_to_opener) {
    open_link(url);
  } else {
    // A data: address can be long; the start says enough.
    constexpr std::size_t shown = 200;
    log::err(std::string(tag) + (new_window ? " New window refused: " : " Navigation refused: ") +
             (url.size() > shown ? url.substr(0, shown) + "…" : url));
  }
}

void Shell::open_link(const std::string& url) {
  auto* opener = dynamic_cast<OpenerPlugin*>(app_->router().plugin("opener"));
  if (!opener) return;
  if (auto opened = opener->open_url(url); !opened) log::err(std::string(tag) + " " + opened.error());
}

void Shell::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  at_callback_edge("A load of the page", [&] {
    // A new document has its own callbacks: the old page's subscriptions end with it.
    if (event == WEBKIT_LOAD_COMMITTED) static_cast<Shell*>(self)->app_->events()->clear();
  });
}

void Shell::deliver(std::int64_t callback_id, const std::string& payload_json) {
  if (crash_reload_->given_up()) return;  // no page, and no web process to start for one
  GVariantDict args;
  g_variant_dict_init(&args, nullptr);
  g_variant_dict_insert(&args, "callbackId", "x", static_cast<gint64>(callback_id));
  g_variant_dict_insert(&args, "payloadJson", "s", payload_json.c_str());
  webkit_web_view_call_async_javascript_function(view_, kDeliverBody.data(),
                                                 static_cast<gssize>(kDeliverBody.size()),
                                                 g_variant_dict_end(&args), nullptr, nullptr, nullptr, nullptr,
                                                 nullptr);
}

void Shell::choose_folder(const std::string& title, std::function<void(std::optional<std::string>)> done) {
  folder_choice_.show(GTK_WINDOW(window_), title, std::move(done));
}

// Under automation only: "automation:folder_choice" {path: text | null} answers the
// folder choice that is showing, as the listener would by choosing that folder or
// cancelling. X input into a file chooser under a bare X server (no window manager,
// asynchronous folder loading, inline completion of typed paths) is no reliable test
// driver; the dialog itself is still shown and found by its title.
bool Shell::handle_automation_call(const std::string& command, const std::string& args_json, ReplySink& sink) {
  if (command != "automation:folder_choice") return false;
  const auto args = nlohmann::json::parse(args_json.empty() ? "{}" : args_json, nullptr, false);
  const auto path = args.is_object() ? args.value("path", nlohmann::json(0)) : nlohmann::json(0);
  if (!path.is_string() && !path.is_null()) {
    sink.reject("automation:folder_choice takes {path: text | null}");
    return true;
  }
  if (!folder_choice_.showing()) {
    sink.reject("No folder choice is open");
    return true;
  }
  folder_choice_.answer(path.is_string() ? std::optional<std::string>(path.get<std::string>()) : std::nullopt);
  sink.resolve("null");
  return true;
}

void Shell::end_window_then(std::function<void()> after) {
  after_end_ = std::move(after);
  // The path a window close takes: the view goes with the window, the main loop ends,
  // and the process's end closes WebKit's connections, which makes its helper processes
  // write what they hold and end.
  folder_choice_.answer(std::nullopt);
  close_window();
}

void Shell::close_window() {
  if (window_ == nullptr || closing_) return;
  closing_ = true;
  tell_page_closing(view_, kPageWriteWait, [this](bool answered) {
    if (!answered)
      log::out(std::string(tag) + " The page did not answer the close within " +
               std::to_string(kPageWriteWait.count()) + " ms; closing without it");
    destroy_window();
  });
}

void Shell::destroy_window() {
  crash_reload_->window_gone();
  if (window_) gtk_widget_destroy(window_);
  window_ = nullptr;
}

// The window manager's close: the page writes first (close_window), so the window stays
// until then.
gboolean Shell::on_delete_event(GtkWidget*, GdkEvent*, gpointer self) {
  at_callback_edge("The window's close", [&] { static_cast<Shell*>(self)->close_window(); });
  return TRUE;
}

// A close the page's driver asks for (WebDriver's window close): at once, as before the
// driver's end, which may end the process right after it.
void Shell::on_view_close(WebKitWebView*, gpointer self) {
  at_callback_edge("The view's close", [&] { static_cast<Shell*>(self)->destroy_window(); });
}

void Shell::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
  at_callback_edge("An automation session's start", [&] {
    auto* shell = static_cast<Shell*>(self);
    const ProductInfo& product = shell->app_->context().product;
    // WebDriver matches the session's browserName against this name.
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, product.package_name.c_str());
    webkit_application_info_set_version(info, static_cast<guint64>(product.version.major),
                                        static_cast<guint64>(product.version.minor),
                                        static_cast<guint64>(product.version.patch));
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(&Shell::on_automation_create_web_view), self);
    if (g_signal_lookup("will-close", WEBKIT_TYPE_AUTOMATION_SESSION))
      g_signal_connect(session, "will-close", G_CALLBACK(&Shell::on_automation_will_close), self);
  });
}

WebKitWebView* Shell::on_automation_create_web_view(WebKitAutomationSession*, gpointer self) {
  return static_cast<Shell*>(self)->view_;
}

// A driver that ends its session closes the window, as closing a browser's session
// does. One whose session ends because the page's web process crashed leaves the window
// to its reload: a test can then attach again and drive the reloaded page. WebKit ends
// the session just before it tells the view of the crash, so the window is closed only
// once the view has had a moment to hear of one.
void Shell::on_automation_will_close(WebKitAutomationSession*, gpointer self) {
  at_callback_edge("An automation session's end", [&] {
    auto* shell = static_cast<Shell*>(self);
    auto check = std::make_unique<SessionEnd>(SessionEnd{shell, shell->crash_reload_->crashes()});
    g_timeout_add_full(G_PRIORITY_DEFAULT, kSessionEndCrashWait, &Shell::close_after_session_end, check.release(),
                       [](gpointer data) { delete static_cast<SessionEnd*>(data); });
  });
}

gboolean Shell::close_after_session_end(gpointer data) {
  at_callback_edge("An automation session's end", [&] {
    const auto* check = static_cast<SessionEnd*>(data);
    Shell* shell = check->shell;
    if (shell->crash_reload_->crashes() != check->crashes)
      log::out(std::string(tag) + " The automation session ended with the crashed page; the window stays");
    else
      shell->destroy_window();
  });
  return G_SOURCE_REMOVE;
}

}  // namespace

Result<void> ApplicationBuilder::run(ApplicationContext context) && {
  // A peer that closes its socket must cost a failed write, not the process.
  std::signal(SIGPIPE, SIG_IGN);
  // The earlier window's helper processes may still be writing the page's storage (this
  // image's own after a restart, those of a window that just closed otherwise); the new
  // web view must find it complete.
  const std::string helpers = helpers_file(context.configuration.identifier);
  const bool leftovers_ended = wait_for_leftover_children(kHelperNamePrefix, kHelperWait);
  const auto say_why = [] { log::out(std::string(tag) + " Waiting for the earlier window's helper processes to end"); };
  if (!wait_for_recorded_helpers(helpers, kHelperWait, say_why) || !leftovers_ended)
    log::err(std::string(tag) + " The earlier window's helper processes did not end; starting without them");
  // The shell exists before the application so that its plug-ins can be handed the
  // window's dialogs; the window itself comes once GTK runs.
  auto shell = std::make_unique<Shell>();
  auto app = RunningApplication::create(std::move(*this), std::move(context), shell.get());
  if (!app) return fail(app.error());
  const ShellConfiguration& configuration = (*app)->context().configuration;
  g_set_prgname((*app)->context().product.package_name.c_str());
  g_set_application_name(configuration.product_name.c_str());
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = gdk_get_display_arg_name();
    return fail(std::string("Failed to initialize GTK: cannot open display") + (display ? std::string(" ") + display : ""));
  }
  // GTK applied the user's locale; the log lines print numbers with "%.1f", which must
  // stay "428.7" under any locale.
  std::setlocale(LC_NUMERIC, "C");
  mark_ui_thread();

  if (auto r = shell->open(std::move(*app)); !r) return r;
  shell->show();
  gtk_main();
  shell->shut_down_plugins();  // a download still running ends here, before the process does

  // Playback threads may still run: end at once, before any static destructor.
  std::fflush(nullptr);
  if (auto after = shell->take_after_end()) after();  // a restart: does not return
  record_helpers(helpers, running_children(::getpid(), kHelperNamePrefix));
  _exit(0);
}

}  // namespace lumirel::shell
