/*
 * Tests how CallRouter dispatches page calls. Commands without a "plugin:" prefix go to the
 * fixture's handle() unchecked. "plugin:NAME|cmd" calls must pass the grant before they reach the
 * registered plugin of that name. "plugin:event|listen" and "plugin:event|unlisten" act on the
 * shared EventHub. Any call from a page that is not local is refused before it reaches any of
 * these. The fixture fills the grant, puts a State of value 7 into managed state, builds the
 * router and registers one FakePlugin "fake"; call() then routes each command through a fresh sink
 * and expects exactly one answer by the time route returns.
 */
#include "platform/shell/call_router.h"

#include <gtest/gtest.h>

#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace lumirel::shell {
namespace {

// What one call was answered with.
struct Answer {
  // True when the call was answered through resolve, false when through reject; text then holds
  // the JSON answer or the failure text.
  bool resolved = false;
  std::string text;
};

// Keeps every answer in arrival order, so a test can check that a call was answered exactly once.
class RecordingReplySink : public ReplySink {
 public:
  void resolve(std::string answer_json) override { answers.push_back({true, std::move(answer_json)}); }
  void reject(std::string failure_text) override { answers.push_back({false, std::move(failure_text)}); }
  std::vector<Answer> answers;
};

class FakePlugin : public Plugin {
 public:
  explicit FakePlugin(std::string name) : name_(std::move(name)) {}
  std::string name() const override { return name_; }
  // Keeps the allow list it was given, so a test can check that grant.plugin_scopes["fake"]
  // reached the plugin; with fail_initialize set, add_plugin reports this text prefixed with
  // "plugin <name>: ".
  Result<void> initialize(const PluginSetup& setup) override {
    seen_scope = setup.scope.allow;
    if (fail_initialize) return fail("settings unreadable");
    return ok();
  }
  // Records every call that reaches it, unknown ones too, so a test can tell calls the grant
  // stopped (never recorded) from calls the plugin turned down; returning false for a command
  // yields "is not supported", as granted_unbuilt shows.
  bool handle(PluginCall call) override {
    calls.push_back(call.command + " " + call.args_json);
    if (call.command != "known") return false;
    call.reply.resolve("\"done\"");
    return true;
  }
  std::vector<std::string> calls;
  std::vector<std::string> seen_scope;
  bool fail_initialize = false;

 private:
  std::string name_;
};

struct State {
  int value = 7;
};

class CallRouterTest : public ::testing::Test {
 protected:
  CallRouterTest() {
    // The true flag limits each entry to pages the application serves, and the window list admits
    // only "main"; capability_test shows a false flag opening an entry to remote pages.
    grant.allowed["plugin:fake|known"] = {GrantEntry{true, {"main"}}};
    // Granted but not handled by FakePlugin; "absent" has no plugin at all, and event|emit is
    // granted yet the router still answers it as not supported.
    grant.allowed["plugin:fake|granted_unbuilt"] = {GrantEntry{true, {"main"}}};
    grant.allowed["plugin:absent|thing"] = {GrantEntry{true, {"main"}}};
    grant.allowed["plugin:event|listen"] = {GrantEntry{true, {"main"}}};
    grant.allowed["plugin:event|unlisten"] = {GrantEntry{true, {"main"}}};
    grant.allowed["plugin:event|emit"] = {GrantEntry{true, {"main"}}};
    grant.plugin_scopes["fake"] = UrlScope{{"https://*"}, {}};
    (void)state->manage(std::make_shared<State>(), "State");
    // The handler lambda captures this, and the router takes the grant, configuration, state and
    // events, so it is built in place only after all of them are set up.
    router.emplace([this](Invocation inv) { return handle(std::move(inv)); }, state, grant, configuration, events);
    auto plugin = std::make_unique<FakePlugin>("fake");
    // Taken before ownership moves into the router, so tests can still inspect the plugin's
    // records through this pointer.
    fake = plugin.get();
    EXPECT_TRUE(router->add_plugin(std::move(plugin)).ok());
  }

  // The program's handler: knows "known_command" (answers at once), "later" (keeps the
  // reply to answer afterwards), "drops" (lets the reply go unanswered), "throws".
  bool handle(Invocation inv) {
    handled.push_back(inv.command + " " + inv.args_json);
    // Stays null when the invocation carries no state, so the test can tell missing state from
    // wrong state.
    seen_state = inv.state ? inv.state->get<State>() : nullptr;
    if (inv.command == "known_command") {
      inv.reply.resolve("{\"ok\":true}");
      return true;
    }
    if (inv.command == "later") {
      // Keeps a copy of the reply and answers nothing yet; AHandlerMayAnswerLater shows that
      // resolving this copy later still reaches the caller's sink.
      kept.push_back(inv.reply);
      return true;
    }
    // Claims the command but never answers; the router then rejects it with "ended without an
    // answer" before route returns.
    if (inv.command == "drops") return true;
    // The exception's text becomes the rejection text word for word ("handler blew up").
    if (inv.command == "throws") throw std::runtime_error("handler blew up");
    // Not claimed: the router answers "Command <name> not found".
    return false;
  }

  // By default the call comes from window "main" on a local page. If no answer arrived, it returns
  // an empty Answer (resolved false) so that the later checks fail readably instead of reading an
  // empty vector.
  Answer call(std::string command, std::string args = "{}", CallOrigin origin = {"main", true}) {
    auto sink = std::make_shared<RecordingReplySink>();
    router->route(std::move(command), std::move(args), origin, sink);
    EXPECT_EQ(sink->answers.size(), 1u);
    return sink->answers.empty() ? Answer{} : sink->answers.front();
  }

  ResolvedCapability grant;
  ShellConfiguration configuration;
  std::shared_ptr<ManagedState> state = std::make_shared<ManagedState>();
  std::shared_ptr<EventHub> events = std::make_shared<EventHub>();
  std::optional<CallRouter> router;
  FakePlugin* fake = nullptr;
  std::vector<std::string> handled;
  std::vector<Reply> kept;
  State* seen_state = nullptr;
};

TEST_F(CallRouterTest, OwnCommandsReachTheHandlerUncheckedWithTheirArgumentsAndState) {
  Answer a = call("known_command", R"({"positionMs":1500.0,"extra":[1]})");
  EXPECT_TRUE(a.resolved);
  EXPECT_EQ(a.text, R"({"ok":true})");
  // The arguments reach the handler byte for byte, with the float and the extra field left as they
  // were.
  EXPECT_EQ(handled, std::vector<std::string>{R"(known_command {"positionMs":1500.0,"extra":[1]})"});
  ASSERT_NE(seen_state, nullptr);
  EXPECT_EQ(seen_state->value, 7);
}

// Names match exactly: neither a different case nor a similar name finds "known_command".
TEST_F(CallRouterTest, UnknownNamesAndLostAnswersAreRejectedNamingTheCommand) {
  struct Case {
    const char* command;
    const char* text;
  } cases[] = {
      {"Play_Stream", "Command Play_Stream not found"},
      {"play", "Command play not found"},
      {"drops", "Command drops ended without an answer"},
      {"throws", "handler blew up"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    Answer a = call(c.command);
    EXPECT_FALSE(a.resolved);
    EXPECT_EQ(a.text, c.text);
  }
}

TEST_F(CallRouterTest, AHandlerMayAnswerLaterFromItsOwnCopy) {
  auto sink = std::make_shared<RecordingReplySink>();
  router->route("later", "{}", {"main", true}, sink);
  // "later" claimed the call and kept the reply, so nothing has been answered yet.
  EXPECT_TRUE(sink->answers.empty());
  ASSERT_EQ(kept.size(), 1u);
  // Answering through the copy delivers to the sink after route has returned; clearing then drops
  // the last copy, and no second answer follows.
  kept.front().resolve("null");
  kept.clear();
  ASSERT_EQ(sink->answers.size(), 1u);
  EXPECT_TRUE(sink->answers.front().resolved);
}

TEST_F(CallRouterTest, CallsFromAPageThatIsNotOursReachNothing) {
  for (const char* command : {"known_command", "plugin:fake|known", "plugin:event|listen"}) {
    SCOPED_TRACE(command);
    // local false marks a page the application did not serve; own commands, plugin calls and event
    // listens are all refused with the same text.
    Answer a = call(command, R"({"event":"now-playing","handler":1})", CallOrigin{"main", false});
    EXPECT_FALSE(a.resolved);
    EXPECT_EQ(a.text, kForeignPageText);
  }
  EXPECT_TRUE(handled.empty());
  EXPECT_TRUE(fake->calls.empty());
  // The refused listen registered nothing on the hub.
  EXPECT_EQ(events->listener_count("now-playing"), 0u);
}

TEST_F(CallRouterTest, PluginCallsPassTheGrantThenThePlugin) {
  Answer known = call("plugin:fake|known", R"({"a":1})");
  EXPECT_TRUE(known.resolved);
  EXPECT_EQ(known.text, "\"done\"");
  EXPECT_EQ(fake->calls.front(), R"(known {"a":1})");

  struct Case {
    const char* command;
    const char* text;
  } refused[] = {
      {"plugin:fake|not_granted", "Command plugin:fake|not_granted not allowed by ACL"},
      {"plugin:fake", "Command plugin:fake not allowed by ACL"},
      {"plugin:fake|granted_unbuilt", "Command plugin:fake|granted_unbuilt is not supported"},
      {"plugin:absent|thing", "Command plugin:absent|thing is not supported"},
      {"plugin:event|emit", "Command plugin:event|emit is not supported"},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.command);
    Answer a = call(c.command);
    EXPECT_FALSE(a.resolved);
    EXPECT_EQ(a.text, c.text);
  }
  // Exactly two calls got past the grant to FakePlugin: "known" and "granted_unbuilt"; "absent"
  // has no plugin and event|emit is never handed to "fake".
  EXPECT_EQ(fake->calls.size(), 2u);  // the ungranted call never reached the plug-in
  // The grant lists only window "main", so the same call from "settings" is refused by the grant.
  Answer other_window = call("plugin:fake|known", "{}", CallOrigin{"settings", true});
  EXPECT_EQ(other_window.text, "Command plugin:fake|known not allowed by ACL");
}

TEST_F(CallRouterTest, PluginsGetTheirScopeAndKeepTheirNamesUnique) {
  // The scope given to "fake" in the fixture was handed to its initialize.
  EXPECT_EQ(fake->seen_scope, std::vector<std::string>{"https://*"});
  // Names must be unique: a second "fake" is refused.
  auto second = router->add_plugin(std::make_unique<FakePlugin>("fake"));
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error(), "plugin fake is already registered");
  auto broken = std::make_unique<FakePlugin>("broken");
  broken->fail_initialize = true;
  auto failed = router->add_plugin(std::move(broken));
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "plugin broken: settings unreadable");
  // A plugin whose initialize failed is not kept, so lookup by its name finds nothing.
  EXPECT_EQ(router->plugin("broken"), nullptr);
}

TEST_F(CallRouterTest, ListenAnswersAnEventIdAndUnlistenEndsTheSubscription) {
  Answer first = call("plugin:event|listen", R"({"event":"now-playing","handler":4})");
  Answer second = call("plugin:event|listen", R"({"event":"now-playing","handler":9,"target":{"kind":"Any"}})");
  ASSERT_TRUE(first.resolved && second.resolved);
  // Each listen gets its own id, and the extra "target" field does not stop the second one.
  EXPECT_NE(first.text, second.text);
  EXPECT_EQ(events->listener_count("now-playing"), 2u);

  // The id is a JSON number, so its answer text can be spliced straight into the unlisten
  // arguments.
  Answer ended = call("plugin:event|unlisten", R"({"event":"now-playing","eventId":)" + first.text + "}");
  EXPECT_TRUE(ended.resolved);
  EXPECT_EQ(ended.text, "null");
  EXPECT_EQ(events->listener_count("now-playing"), 1u);
  // Ending it again, or one that never was, is no failure.
  EXPECT_TRUE(call("plugin:event|unlisten", R"({"event":"now-playing","eventId":)" + first.text + "}").resolved);
  // An id that was never issued also resolves, and the remaining listener stays registered.
  EXPECT_TRUE(call("plugin:event|unlisten", R"({"event":"now-playing","eventId":99999999999})").resolved);
  EXPECT_EQ(events->listener_count("now-playing"), 1u);
}

TEST_F(CallRouterTest, EventCallsWithBadArgumentsAreRefused) {
  struct Case {
    const char* command;
    const char* args;
    const char* starts;
  } cases[] = {
      {"plugin:event|listen", R"({"handler":1})", "invalid args `event`"},
      {"plugin:event|listen", R"({"event":"","handler":1})", "invalid args `event`"},
      {"plugin:event|listen", R"({"event":"now-playing"})", "invalid args `handler`"},
      {"plugin:event|listen", R"({"event":"now-playing","handler":"1"})", "invalid args `handler`"},
      {"plugin:event|listen", "not json", "invalid args for command plugin:event|listen"},
      {"plugin:event|unlisten", R"({"event":"now-playing","eventId":-1})", "invalid args `eventId`"},
      {"plugin:event|unlisten", R"({"event":"now-playing"})", "invalid args `eventId`"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args);
    Answer a = call(c.command, c.args);
    EXPECT_FALSE(a.resolved);
    // Only the start is checked, since the rejection text may carry more detail after it.
    EXPECT_TRUE(a.text.starts_with(c.starts)) << a.text;
  }
  // None of the refused listens left a listener behind.
  EXPECT_EQ(events->listener_count("now-playing"), 0u);
}

}  // namespace
}  // namespace lumirel::shell
