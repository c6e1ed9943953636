#pragma once
// Who the program is: the constants every part of the application context uses.

#include <string_view>

namespace lumirel {

inline constexpr std::string_view kProductName = "Orvanta Lumirel";
inline constexpr std::string_view kVersionText = "1.0.0";
// Reverse-domain identifier of the maker; it also names the program's data directory.
inline constexpr std::string_view kIdentifier = "network.orvanta-radio.lumirel";
inline constexpr std::string_view kPackageName = "orvanta-lumirel";
inline constexpr std::string_view kAuthors = "The Orvanta Radio Network";
inline constexpr std::string_view kTagline = "Orvanta Radio in the concert pitch of your choice";
inline constexpr std::string_view kMainWindowLabel = "main";

}  // namespace lumirel
