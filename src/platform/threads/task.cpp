/*
 * Turns a captured exception into the text run_blocking reports, adding what() when it derives
 * from std::exception.
 */
#include "platform/threads/task.h"

#include <stdexcept>

namespace lumirel::detail {

std::string describe_failed_job(const std::string& job, std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return "job " + job + " panicked: " + e.what();
  } catch (...) {
    return "job " + job + " panicked";
  }
}

}  // namespace lumirel::detail
