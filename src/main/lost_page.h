#pragma once
// The window's hook for a page whose web process has ended (a crash): what the dead page
// started stops, in the order of the calls, whose place the stop takes at once, on the
// UI thread (stop_playback_of_lost_page); the stop itself runs on a thread of its own
// (the stop rule sleeps and joins), and `stopped` then lets the window reload the page.

#include <memory>

#include "main/app_state.h"
#include "main/command_environment.h"
#include "platform/shell/application.h"

namespace lumirel {

shell::PageLostHook stop_playback_of_lost_page_hook(std::shared_ptr<AppState> state,
                                                    std::shared_ptr<CommandEnvironment> env);

}  // namespace lumirel
