#pragma once
// Which entry of a release manifest's "platforms" serves this build. A target name joins
// the operating system, the processor and, first, the kind of package the program was
// shipped as, with hyphens: "linux-x86_64-bin", then "linux-x86_64".
//
// The Linux build ships as one bare executable that replaces itself in place, so its kind
// is "bin": the entry's file is the program itself, not a package ("deb"), an installer
// or an image that mounts ("appimage"), which a release pipeline may offer beside it
// and which this updater could not install.

#include <string>
#include <string_view>
#include <vector>

namespace lumirel {

inline constexpr std::string_view kUpdateOs = "linux";
inline constexpr std::string_view kUpdatePackageKind = "bin";

// The processor name as target names spell it: "x86_64", "aarch64".
std::string_view update_target_arch() noexcept;

// The keys to look up, most specific first.
std::vector<std::string> update_target_keys(std::string_view os, std::string_view arch, std::string_view kind);

// The keys of this build.
std::vector<std::string> update_target_keys();

}  // namespace lumirel
