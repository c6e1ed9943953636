#pragma once
// FFmpeg's libraries, loaded at the first track instead of at start (ffmpeg_library.cpp).

#include "common/result.h"

namespace lumirel {

// The file name of the library loaded, of the FFmpeg major version the program was built
// against: "libavformat.so.59". The loader and every text that names the library take it
// from here, so a text names exactly the bytes that dlopen was given.
const char* ffmpeg_library_name() noexcept;

// Loads ffmpeg_library_name() (which brings FFmpeg's codec and utility libraries with it) and
// looks up every FFmpeg function the program calls. Once it has succeeded it answers ok
// at once; a failure is logged ("[Media] " and the text) and tried again at the next
// call. Fails with "Cannot load libavformat.so.59: " and the loader's reason, or
// "libavformat.so.59 has no " and the function. Thread-safe; blocks while another
// thread loads.
Result<void> load_ffmpeg() noexcept;

}  // namespace lumirel
