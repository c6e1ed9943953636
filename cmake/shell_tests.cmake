# Tests of the shell that need more than the product library: the embedded page (its
# asset table against the page build it came from) and the window tests, which drive
# the real program under Xvfb through WebKit's WebDriver.

if(TARGET platform_shell_asset_table_test)
  target_link_libraries(platform_shell_asset_table_test PRIVATE PkgConfig::BROTLIENC)
endif()
foreach(test_target IN ITEMS platform_shell_embedded_assets_test)
  if(TARGET ${test_target})
    target_link_libraries(${test_target} PRIVATE lumirel_assets)
    target_compile_definitions(${test_target} PRIVATE LUMIREL_UI_DIST="${LUMIREL_UI_DIST}")
  endif()
endforeach()
