#pragma once
// The edge of every callback that GLib, GTK or WebKit calls into the shell: an exception
// from the body ends here, logged with what was being done, and never unwinds through
// their C frames (which would end the program). The callback then answers `failed`.

#include <exception>
#include <string_view>
#include <utility>

namespace lumirel::shell {

// "[Shell] {what} failed: {why}" on standard error; never throws.
void log_callback_failure(std::string_view what, std::string_view why) noexcept;

template <class Body>
void at_callback_edge(std::string_view what, Body&& body) noexcept {
  try {
    std::forward<Body>(body)();
  } catch (const std::exception& e) {
    log_callback_failure(what, e.what());
  } catch (...) {
    log_callback_failure(what, "unknown exception");
  }
}

template <class R, class Body>
R at_callback_edge(std::string_view what, R failed, Body&& body) noexcept {
  try {
    return std::forward<Body>(body)();
  } catch (const std::exception& e) {
    log_callback_failure(what, e.what());
  } catch (...) {
    log_callback_failure(what, "unknown exception");
  }
  return failed;
}

}  // namespace lumirel::shell
