# The shell's benchmark reference: a bare WebKitGTK window (bench/shell_startup_bench.py
# measures the program against it).
add_executable(bare_webview ${CMAKE_CURRENT_SOURCE_DIR}/bench/reference/bare_webview.cpp)
target_link_libraries(bare_webview PRIVATE PkgConfig::WEBKITGTK)
set_target_properties(bare_webview PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
