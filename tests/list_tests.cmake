# After a test executable is built: its own list of its tests, with the file and line of
# each, as JSON (GoogleTest's --gtest_list_tests with --gtest_output=json). ctest reads it
# (add_listed_tests.cmake).
#
#   cmake -D EXECUTABLE=… -D LISTING=….json -P list_tests.cmake
execute_process(
  COMMAND ${EXECUTABLE} --gtest_list_tests --gtest_output=json:${LISTING}.new
  OUTPUT_QUIET
  ERROR_VARIABLE errors
  RESULT_VARIABLE result
  TIMEOUT 60)
if(NOT result EQUAL 0 OR NOT EXISTS ${LISTING}.new)
  file(REMOVE ${LISTING}.new)
  message(FATAL_ERROR "${EXECUTABLE} did not list its tests (${result}):\n${errors}")
endif()
file(RENAME ${LISTING}.new ${LISTING})
