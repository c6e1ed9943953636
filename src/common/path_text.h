#pragma once
// File paths between the program and the page. A path on Linux is bytes, the page's JSON
// is text. A path that is valid UTF-8 is its own text. In one that is not, every byte of
// an invalid sequence is written as U+0000 followed by two upper-case hex digits: no
// path can hold a NUL byte, so such a text never names a real file of the same name, and
// it maps back to the very bytes. The page uses the text as the file's identity and sends
// it back unchanged.

#include <string>
#include <string_view>

namespace lumirel {

// The path (bytes without a NUL, as every real path) as text for the page; valid UTF-8
// comes back unchanged.
std::string path_to_text(std::string_view bytes);

// The bytes of a text that `path_to_text` wrote. Any other text, escape-like or not,
// comes back unchanged, so a NUL that is no such form still reaches the file layer's
// refusal of embedded NULs.
std::string path_from_text(std::string_view text);

}  // namespace lumirel
