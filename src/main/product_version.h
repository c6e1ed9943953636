#pragma once
// The version this executable reports and compares releases against. It is the one
// thing a build can vary per executable: the window tests' second program, a newer
// release of the same code, differs from the program in this alone.

#include <string_view>

namespace lumirel {

std::string_view product_version();

}  // namespace lumirel
