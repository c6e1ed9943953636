#include "main/dispatcher.h"

#include "tageston/tageston.h"

namespace lumirel {

bool handle_invoke(shell::Invocation invocation, CommandEnvironment& env) {
  if (invocation.command == "get_tageston") {
    invocation.reply.resolve(tageston_to_json(compute_todays_tageston(env.clock.unix_seconds())));
    return true;
  }
  return false;
}

}  // namespace lumirel
