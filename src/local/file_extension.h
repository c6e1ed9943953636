#pragma once
// The extension rules of the local library and the local start: the text after the
// last dot of the final path component, as raw bytes.

#include <optional>
#include <string>
#include <string_view>

namespace lumirel {

// The final path component ("/music/a.flac" gives "a.flac"; a trailing '/' gives "").
std::string_view final_component(std::string_view path) noexcept;

// The extension of a file name: after the last dot. None without a dot or when the last
// dot is the first character (".flac"); a name ending in a dot has the empty extension.
std::optional<std::string_view> file_name_extension(std::string_view file_name) noexcept;

// The name before the last dot; the whole name when it has no extension.
std::string_view file_name_stem(std::string_view file_name) noexcept;

// Outside input may carry an embedded NUL, which the system would cut the path at:
// such a path names no file.
inline bool has_embedded_nul(std::string_view path) noexcept {
  return path.find('\0') != std::string_view::npos;
}

// Lowercased extensions by what the library does with them.
bool is_lossless_extension(std::string_view lowercased) noexcept;  // flac, wav, aif, aiff
bool is_lossy_extension(std::string_view lowercased) noexcept;     // mp3, ogg, opus
bool is_native_extension(std::string_view lowercased) noexcept;    // m4a, aac

// "Lossy format ({ext}) not supported — please re-rip as FLAC or WAV"
std::string lossy_format_text(std::string_view ext);

}  // namespace lumirel
