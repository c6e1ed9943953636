/*
 * Splits paths and names at their last slash and last dot, returning views into the caller's text
 * that live only as long as that text. It also sorts lowercased extensions into the library's
 * three groups by exact comparison.
 */
#include "local/file_extension.h"

namespace lumirel {

std::string_view final_component(std::string_view path) noexcept {
  std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::optional<std::string_view> file_name_extension(std::string_view file_name) noexcept {
  std::size_t dot = file_name.rfind('.');
  // dot == 0 leaves a leading-dot name such as ".flac" without an extension. "a." has its dot at 1
  // and gives the empty extension.
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return file_name.substr(dot + 1);
}

std::string_view file_name_stem(std::string_view file_name) noexcept {
  std::size_t dot = file_name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return file_name;
  return file_name.substr(0, dot);
}

bool is_lossless_extension(std::string_view e) noexcept {
  return e == "flac" || e == "wav" || e == "aif" || e == "aiff";
}

bool is_lossy_extension(std::string_view e) noexcept {
  return e == "mp3" || e == "ogg" || e == "opus";
}

bool is_native_extension(std::string_view e) noexcept { return e == "m4a" || e == "aac"; }

std::string lossy_format_text(std::string_view ext) {
  return "Lossy format (" + std::string(ext) + ") not supported — please re-rip as FLAC or WAV";
}

}  // namespace lumirel
