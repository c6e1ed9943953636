/*
 * Routes every log line to a sink whose write does nothing, so fuzzing runs print no logs.
 */
#include <memory>

#include "common/log.h"
#include "fuzz_targets.h"

namespace lumirel::fuzz {

namespace {
class Discard final : public log::Sink {
 public:
  void write(log::Stream, std::string_view) override {}
};
}  // namespace

void silence_logs() { log::set_sink(std::make_shared<Discard>()); }

}  // namespace lumirel::fuzz
