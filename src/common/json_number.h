#pragma once
// Numbers in command answers: the shortest decimal text that reads back as the same
// 64-bit float ("432", "428.7", "1e+21"), or null when the value is not finite, since
// JSON has no spelling for NaN or infinities.

#include <string>

namespace lumirel {

std::string json_number(double value);

// Appends json_number(value) to out, for writers that build an answer piece by piece.
void append_json_number(std::string& out, double value);

}  // namespace lumirel
