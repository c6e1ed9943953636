/*
 * Tests at_callback_edge, which runs a body and stops any exception it throws from going further.
 * The form with a fallback returns the body's value, or the fallback after a throw. Each failure
 * is written to the error log as "[Shell] <what> failed: <text>", and a thrown value that is not
 * an exception reads "unknown exception". The second test runs the form without a fallback inside
 * a GLib idle callback on a private main context.
 */
#include "platform/shell/callback_edge.h"

#include <gtest/gtest.h>
#include <glib.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "common/log.h"

namespace lumirel::shell {
namespace {

TEST(CallbackEdge, WhatABodyThrowsEndsAtTheEdgeWithItsTextLoggedAndTheCallbackAnswersItsFallback) {
  struct Case {
    const char* name;
    void (*body)();
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"an exception", [] { throw std::runtime_error("kaputt"); }, {"[Shell] A call of the page failed: kaputt"}},
      {"anything else", [] { throw 42; }, {"[Shell] A call of the page failed: unknown exception"}},
      {"nothing", [] {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log::ScopedCapture capture;
    // Returns 7 when the body runs through and the fallback -1 when it throws; what it logs is
    // captured by the ScopedCapture above.
    const int answer = at_callback_edge("A call of the page", -1, [&] {
      c.body();
      return 7;
    });
    EXPECT_EQ(answer, c.lines.empty() ? 7 : -1);
    EXPECT_EQ(capture.sink().err_lines(), c.lines);
  }
}

// GLib calls its sources from C: an exception that left the callback would end the
// program there. At the edge, the main loop runs on to its next source.
TEST(CallbackEdge, AMainLoopWhoseCallbackThrowsRunsOn) {
  log::ScopedCapture capture;
  GMainContext* context = g_main_context_new();
  GMainLoop* loop = g_main_loop_new(context, FALSE);
  // Attaches an idle source to the private context and drops the local reference, leaving the
  // context's reference to keep it alive until it is removed.
  const auto add = [&](GSourceFunc run, gpointer data) {
    GSource* source = g_idle_source_new();
    g_source_set_callback(source, run, data, nullptr);
    g_source_attach(source, context);
    g_source_unref(source);
  };
  // The unary plus turns the captureless lambda into the plain function pointer that GSourceFunc
  // needs.
  add(+[](gpointer) -> gboolean {
        at_callback_edge("A task on the main loop", [] { throw std::runtime_error("kaputt"); });
        return G_SOURCE_REMOVE;
      },
      nullptr);
  // Quits the loop; if the exception from the first source ended the program, run would never get
  // this far.
  add(+[](gpointer loop) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
      },
      loop);
  g_main_loop_run(loop);
  g_main_loop_unref(loop);
  g_main_context_unref(context);
  // Exactly one line: the throw was logged once, and the quitting source logged nothing.
  EXPECT_EQ(capture.sink().err_lines(), std::vector<std::string>{"[Shell] A task on the main loop failed: kaputt"});
}

}  // namespace
}  // namespace lumirel::shell
