#pragma once
// Texts that come out of a downloaded file or a program it started (a version note, what
// a trial start printed) go into failure texts that reach the log and the page. Written
// as they are, a control character could rewrite a terminal line or hide the rest of the
// text, a bidirectional override could make it read in another order than it is written,
// and bytes that are no UTF-8 would break the JSON of the answer.

#include <string>
#include <string_view>

namespace lumirel {

// `text` with every control character (C0 and DEL), every backslash and every byte that
// is not part of valid UTF-8 written as an escape (\n, \t, \\, else \xNN), and the C1
// controls (U+0080 to U+009F) and the bidirectional embeddings, overrides and isolates
// (U+202A to U+202E, U+2066 to U+2069) as \uNNNN; other UTF-8 text is kept.
std::string printable_text(std::string_view text);

}  // namespace lumirel
