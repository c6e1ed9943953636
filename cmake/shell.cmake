# The window and everything it shows: GTK and WebKitGTK in their own library, the page
# built into the program (ui/ -> Brotli-compressed asset table), the icons, the build's
# update settings, and what `cmake --install` puts on a Linux desktop.

pkg_check_modules(GLIB REQUIRED IMPORTED_TARGET glib-2.0 gio-2.0)
pkg_check_modules(BROTLIDEC REQUIRED IMPORTED_TARGET libbrotlidec)
pkg_check_modules(BROTLIENC REQUIRED IMPORTED_TARGET libbrotlienc)
pkg_check_modules(WEBKITGTK REQUIRED IMPORTED_TARGET webkit2gtk-4.1 gtk+-3.0)
find_package(Python3 REQUIRED COMPONENTS Interpreter)
find_program(LUMIREL_NPM npm REQUIRED)

option(LUMIREL_AUTOMATION "Let WebDriver drive the window when started with --automation (test builds)" ON)
# LUMIREL_UPDATE_HOST, LUMIREL_UPDATE_PUBKEY and LUMIREL_UPDATE_CA_FILE, the updater's
# build settings, are set and checked with the self-update (top-level CMakeLists.txt).
if(LUMIREL_AUTOMATION)
  set(LUMIREL_AUTOMATION_VALUE true)
else()
  set(LUMIREL_AUTOMATION_VALUE false)
endif()

set(LUMIREL_GENERATED ${CMAKE_BINARY_DIR}/generated)
configure_file(src/app_context/build_settings.h.in ${LUMIREL_GENERATED}/app_context/build_settings.h @ONLY)

# Icons, drawn by a script: the installed PNGs, the bundle's .ico/.icns and the window
# icon's pixels as C++.
set(LUMIREL_ICON_DIR ${LUMIREL_GENERATED}/icons)
set(LUMIREL_ICON_FILES
    ${LUMIREL_ICON_DIR}/32x32.png ${LUMIREL_ICON_DIR}/128x128.png ${LUMIREL_ICON_DIR}/128x128@2x.png
    ${LUMIREL_ICON_DIR}/icon.icns ${LUMIREL_ICON_DIR}/icon.ico ${LUMIREL_ICON_DIR}/window_icon_data.cpp)
add_custom_command(
  OUTPUT ${LUMIREL_ICON_FILES}
  COMMAND Python3::Interpreter ${CMAKE_CURRENT_SOURCE_DIR}/tools/icons/make_icons.py ${LUMIREL_ICON_DIR}
  DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tools/icons/make_icons.py
  COMMENT "Drawing the icons"
  VERBATIM)

target_sources(lumirel PRIVATE ${LUMIREL_ICON_DIR}/window_icon_data.cpp)
target_include_directories(lumirel PUBLIC ${LUMIREL_GENERATED})
target_link_libraries(lumirel PUBLIC PkgConfig::GLIB PkgConfig::BROTLIDEC)

# The toolkit half of the shell; nothing else sees GTK or WebKit.
file(GLOB LUMIREL_GTK_SOURCES CONFIGURE_DEPENDS src/platform/shell/gtk_*.cpp)
add_library(lumirel_gtk STATIC ${LUMIREL_GTK_SOURCES})
target_link_libraries(lumirel_gtk PUBLIC lumirel PRIVATE PkgConfig::WEBKITGTK)

# The page: `npm run build` whenever a page source changes, into the build tree (so
# several presets can build at once), then the asset table generated from its output.
set(LUMIREL_UI_DIR ${CMAKE_CURRENT_SOURCE_DIR}/ui)
set(LUMIREL_UI_DIST ${CMAKE_BINARY_DIR}/ui-dist)
file(GLOB_RECURSE LUMIREL_UI_INPUTS CONFIGURE_DEPENDS ${LUMIREL_UI_DIR}/src/* ${LUMIREL_UI_DIR}/public/*)
list(APPEND LUMIREL_UI_INPUTS ${LUMIREL_UI_DIR}/index.html ${LUMIREL_UI_DIR}/package.json
     ${LUMIREL_UI_DIR}/package-lock.json ${LUMIREL_UI_DIR}/vite.config.ts ${LUMIREL_UI_DIR}/tsconfig.json)
add_custom_command(
  OUTPUT ${CMAKE_BINARY_DIR}/ui-dist.stamp
  COMMAND ${CMAKE_COMMAND} -DUI_DIR=${LUMIREL_UI_DIR} -P ${CMAKE_CURRENT_SOURCE_DIR}/cmake/check_ui_modules.cmake
  COMMAND ${LUMIREL_NPM} run --silent build -- --outDir ${LUMIREL_UI_DIST} --emptyOutDir --logLevel warn
  COMMAND ${CMAKE_COMMAND} -E touch ${CMAKE_BINARY_DIR}/ui-dist.stamp
  WORKING_DIRECTORY ${LUMIREL_UI_DIR}
  DEPENDS ${LUMIREL_UI_INPUTS}
  COMMENT "Building the page (ui/)"
  VERBATIM)

add_executable(generate_asset_table tools/asset_table/generate_asset_table.cpp)
target_link_libraries(generate_asset_table PRIVATE PkgConfig::BROTLIENC OpenSSL::Crypto)
add_custom_command(
  OUTPUT ${LUMIREL_GENERATED}/app_context/asset_table_data.cpp
  COMMAND generate_asset_table ${LUMIREL_UI_DIST} ${LUMIREL_GENERATED}/app_context/asset_table_data.cpp
  DEPENDS ${CMAKE_BINARY_DIR}/ui-dist.stamp generate_asset_table
  COMMENT "Packing the page into the asset table"
  VERBATIM)
add_library(lumirel_assets STATIC ${LUMIREL_GENERATED}/app_context/asset_table_data.cpp)
target_link_libraries(lumirel_assets PUBLIC lumirel)

if(TARGET orvanta-lumirel)
  target_link_libraries(orvanta-lumirel PRIVATE lumirel_gtk lumirel_assets)
  # The window tests' newer release: the same program reporting version 1.0.1, so a test
  # can update the one to the other. One more compile (its version) and one more link.
  if(LUMIREL_AUTOMATION)
    add_executable(orvanta-lumirel-1.0.1 $<TARGET_OBJECTS:lumirel_main> src/main/product_version.cpp)
    target_compile_definitions(orvanta-lumirel-1.0.1 PRIVATE LUMIREL_PRODUCT_VERSION="1.0.1")
    target_link_libraries(orvanta-lumirel-1.0.1 PRIVATE lumirel lumirel_gtk lumirel_assets)
  endif()

  # A sanitizer tree is there to run the unit tests, which never start the program (the
  # window tests, which do, run in the normal tree only): it builds the program and its
  # window only when asked by name.
  if(LUMIREL_SANITIZE)
    set_target_properties(orvanta-lumirel lumirel_gtk lumirel_main PROPERTIES EXCLUDE_FROM_ALL ON)
    if(TARGET orvanta-lumirel-1.0.1)
      set_target_properties(orvanta-lumirel-1.0.1 PROPERTIES EXCLUDE_FROM_ALL ON)
    endif()
  endif()

  include(GNUInstallDirs)
  set(LUMIREL_IDENTIFIER "network.orvanta-radio.lumirel")
  configure_file(src/app_context/linux/orvanta-lumirel.desktop.in
                 ${LUMIREL_GENERATED}/${LUMIREL_IDENTIFIER}.desktop @ONLY)
  install(TARGETS orvanta-lumirel RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${LUMIREL_GENERATED}/${LUMIREL_IDENTIFIER}.desktop
          DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  foreach(icon IN ITEMS "32x32.png;32x32" "128x128.png;128x128" "128x128@2x.png;256x256")
    list(GET icon 0 icon_file)
    list(GET icon 1 icon_size)
    install(FILES ${LUMIREL_ICON_DIR}/${icon_file}
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${icon_size}/apps
            RENAME ${LUMIREL_IDENTIFIER}.png)
  endforeach()
endif()
