# Fails the page build with a clear message when the page's packages are not installed.
if(NOT EXISTS "${UI_DIR}/node_modules/.bin/vite")
  message(FATAL_ERROR "The page's packages are missing: run `npm ci` in ${UI_DIR} "
                      "(scripts/test.sh and scripts/run.sh do it).")
endif()
