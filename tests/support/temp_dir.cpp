/*
 * Creates a directory named from the process ID and a per-process counter under GoogleTest's temp
 * directory, and removes the tree when the object ends.
 */
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <system_error>

namespace lumirel::testing_support {

TempDir::TempDir() {
  // Process ID plus counter keep names distinct across objects and parallel test processes.
  static std::atomic<int> counter{0};
  path_ = std::filesystem::path(::testing::TempDir()) /
          ("lumirel-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
  std::filesystem::create_directories(path_);
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps the destructor from throwing.
  std::filesystem::remove_all(path_, ec);
}

}  // namespace lumirel::testing_support
