// Every test executable's main: GoogleTest's, and before each test the program's
// process-wide values as at start, so that a test passes alone, after any other and
// repeated (ctest runs one test per process; `--gtest_shuffle` and `--gtest_repeat`
// run many in one).

#include <gtest/gtest.h>

#include <cstdio>

#include "support/process_wide_values.h"

namespace {

class FreshProcessWideValues : public ::testing::EmptyTestEventListener {
  // Before the fixture is made.
  void OnTestStart(const ::testing::TestInfo&) override { lumirel::testing_support::reset_process_wide_values(); }

  // GoogleTest's brief output leaves out the seed of a shuffled order; without it a
  // failure that depends on the order cannot be repeated.
  void OnTestIterationStart(const ::testing::UnitTest& unit_test, int) override {
    if (GTEST_FLAG_GET(shuffle) && GTEST_FLAG_GET(brief)) {
      std::printf("Shuffled with the seed %d (--gtest_random_seed=%d repeats the order)\n", unit_test.random_seed(),
                  unit_test.random_seed());
      std::fflush(stdout);
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::UnitTest::GetInstance()->listeners().Append(new FreshProcessWideValues);
  return RUN_ALL_TESTS();
}
