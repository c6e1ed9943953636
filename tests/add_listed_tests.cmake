# Read by ctest, once per test executable (tests/CMakeLists.txt sets the lumirel_*
# variables before it): one ctest test per GoogleTest test of the executable's listing
# (list_tests.cmake), named as GoogleTest names it ("Suite.Test", "Prefix/Suite.Test/0",
# "Suite/0.Test"), labelled with its file's labels.

if(NOT EXISTS "${lumirel_listing}")
  # Not built yet: one test that says so and fails.
  get_filename_component(lumirel_name "${lumirel_executable}" NAME)
  add_test("${lumirel_name}_NOT_BUILT" "${lumirel_name}_NOT_BUILT")
  return()
endif()

file(READ "${lumirel_listing}" lumirel_list)
string(JSON lumirel_suites LENGTH "${lumirel_list}" testsuites)
set(lumirel_s 0)
while(lumirel_s LESS lumirel_suites)
  string(JSON lumirel_suite GET "${lumirel_list}" testsuites ${lumirel_s} name)
  string(JSON lumirel_tests LENGTH "${lumirel_list}" testsuites ${lumirel_s} testsuite)
  set(lumirel_t 0)
  while(lumirel_t LESS lumirel_tests)
    string(JSON lumirel_test GET "${lumirel_list}" testsuites ${lumirel_s} testsuite ${lumirel_t} name)
    string(JSON lumirel_file GET "${lumirel_list}" testsuites ${lumirel_s} testsuite ${lumirel_t} file)
    set(lumirel_full "${lumirel_suite}.${lumirel_test}")
    file(RELATIVE_PATH lumirel_rel "${lumirel_tests_dir}" "${lumirel_file}")
    if(DEFINED "lumirel_labels_of_${lumirel_rel}")
      set(lumirel_labels "${lumirel_labels_of_${lumirel_rel}}")
      set(lumirel_fixtures "${lumirel_fixtures_of_${lumirel_rel}}")
    else()
      # Defined in a header, say: the executable's labels and the header's.
      set(lumirel_labels "${lumirel_executable_labels};${lumirel_rel}")
      set(lumirel_fixtures "")
    endif()
    add_test("${lumirel_full}" "${lumirel_executable}" "--gtest_filter=${lumirel_full}"
             "--gtest_also_run_disabled_tests")
    set_tests_properties("${lumirel_full}" PROPERTIES
      LABELS "${lumirel_labels}"
      ENVIRONMENT "${lumirel_environment}"
      WORKING_DIRECTORY "${lumirel_working_dir}"
      SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]"
      TIMEOUT 300)
    if(lumirel_fixtures)
      set_tests_properties("${lumirel_full}" PROPERTIES FIXTURES_REQUIRED "${lumirel_fixtures}")
    endif()
    if(lumirel_serial)
      set_tests_properties("${lumirel_full}" PROPERTIES RUN_SERIAL TRUE)
    endif()
    if(lumirel_suite MATCHES "(^|/)DISABLED_" OR lumirel_test MATCHES "^DISABLED_")
      set_tests_properties("${lumirel_full}" PROPERTIES DISABLED TRUE)
    endif()
    math(EXPR lumirel_t "${lumirel_t} + 1")
  endwhile()
  math(EXPR lumirel_s "${lumirel_s} + 1")
endwhile()
