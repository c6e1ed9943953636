# Tests of the shell that need more than the product library: the embedded page (its
# asset table against the page build it came from) and the window tests, which drive
# the real program under Xvfb through WebKit's WebDriver.

get_property(test_target GLOBAL PROPERTY LUMIREL_TEST_TARGET_OF_platform/shell/asset_table_test.cpp)
if(test_target)
  target_link_libraries(${test_target} PRIVATE PkgConfig::BROTLIENC)
endif()
get_property(test_target GLOBAL PROPERTY LUMIREL_TEST_TARGET_OF_platform/shell/embedded_assets_test.cpp)
if(test_target)
  # The table's object alone: its library links the static product library.
  target_sources(${test_target} PRIVATE $<TARGET_OBJECTS:lumirel_assets>)
  target_compile_definitions(${test_target} PRIVATE LUMIREL_UI_DIST="${LUMIREL_UI_DIST}")
endif()

# Window tests: the real program under an X server of its own, driven through WebKit's
# WebDriver. Only where automation is built in, and not under the sanitizers (the
# program links there, but WebKit's processes are not instrumented).
if(LUMIREL_AUTOMATION AND NOT LUMIREL_SANITIZE AND TARGET orvanta-lumirel)
  # Debian's interpreter: python3-selenium is installed for it.
  find_program(LUMIREL_E2E_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH)
  if(NOT LUMIREL_E2E_PYTHON)
    set(LUMIREL_E2E_PYTHON ${Python3_EXECUTABLE})
  endif()
  file(GLOB LUMIREL_E2E_TESTS CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/e2e/test_*.py)
  foreach(e2e_source IN LISTS LUMIREL_E2E_TESTS)
    get_filename_component(e2e_module ${e2e_source} NAME_WE)
    # A module whose tests all skipped shows as skipped (run_module.py).
    add_test(NAME e2e_${e2e_module}
             COMMAND ${LUMIREL_E2E_PYTHON} -W ignore::DeprecationWarning run_module.py ${e2e_module}
             WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/tests/e2e)
    set_tests_properties(e2e_${e2e_module} PROPERTIES
      LABELS "e2e;e2e/${e2e_module}.py"
      SKIP_RETURN_CODE 77
      TIMEOUT 900
      FIXTURES_REQUIRED sound_server
      ENVIRONMENT "${LUMIREL_TEST_ENVIRONMENT};LUMIREL_PROGRAM=$<TARGET_FILE:orvanta-lumirel>;LUMIREL_NEWER_PROGRAM=$<TARGET_FILE:orvanta-lumirel-1.0.1>;LUMIREL_UI_DIST=${LUMIREL_UI_DIST};LUMIREL_ANALYZE_FILE=$<TARGET_FILE:analyze_file>;LUMIREL_SCREENSHOTS=${CMAKE_BINARY_DIR}/e2e-screenshots;PYTHONDONTWRITEBYTECODE=1")
  endforeach()
endif()
