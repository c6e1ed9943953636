#pragma once
// Events from the native side to the page ("now-playing" and the like). The shell
// implements it; tests record what is emitted. Callable from any thread.

#include <string_view>

#include "common/result.h"

namespace lumirel {

class EventSink {
 public:
  virtual ~EventSink() = default;
  // Sends `event` with its payload, a JSON text, to every listener of the page.
  virtual Result<void> emit(std::string_view event, std::string_view payload_json) = 0;
};

}  // namespace lumirel
