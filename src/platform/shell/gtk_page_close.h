#pragma once
// The window's close, as a browser closes a tab: the page is told that it goes
// ("pagehide"), for it to write what it keeps for a moment before writing (WebKit tells
// it nothing when the program's window closes), and the window goes once the page has
// answered or a short wait is over, whichever comes first, so a hung page never keeps it
// open.

#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>

namespace lumirel::shell {

inline constexpr std::chrono::milliseconds kPageWriteWait{1000};

// UI thread. Tells the page in `view` that it goes and calls `close` once, on the UI
// thread: with true when the page answered (or could not, its process gone), with false
// when `wait` ended first.
void tell_page_closing(WebKitWebView* view, std::chrono::milliseconds wait, std::function<void(bool answered)> close);

}  // namespace lumirel::shell
