/*
 * Hands the shell a hook for an ended page. The stop-all turn is entered at once, then the stop
 * runs on a thread of its own, which drops the turn and calls `stopped`.
 */
#include "main/lost_page.h"

#include <optional>
#include <utility>

#include "common/log.h"
#include "main/stop_rule.h"
#include "platform/threads/thread.h"

namespace lumirel {

shell::PageLostHook stop_playback_of_lost_page_hook(std::shared_ptr<AppState> state,
                                                    std::shared_ptr<CommandEnvironment> env) {
  return [state = std::move(state), env = std::move(env)](std::function<void()> stopped) {
    auto turn = std::make_shared<std::optional<StartGate::Turn>>(state->starts->enter_stop_all());
    auto worker = spawn_thread("LostPageStop", [state, env, turn, stopped] {
      stop_playback_of_lost_page(*state, *env, std::move(**turn));
      turn->reset();
      stopped();
    });
    if (!worker) {
      log::err("[Shell] Playback of the ended page not stopped: " + worker.error());
      // Without that thread, the turn is dropped here and `stopped` is still called.
      turn->reset();
      stopped();
    }
  };
}

}  // namespace lumirel
