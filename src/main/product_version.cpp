// Compiled into each executable on its own (not into the product library), so that a
// second executable with another version costs this one file.
#include "main/product_version.h"

#include "app_context/app_identity.h"
#include "platform/updater/version_note.h"

namespace lumirel {
namespace {

#ifdef LUMIREL_PRODUCT_VERSION
constexpr std::string_view kProductVersion = LUMIREL_PRODUCT_VERSION;
#else
constexpr std::string_view kProductVersion = kVersionText;
#endif

// The version written into the executable for the updater to read (version_note.h);
// "used" keeps it although nothing refers to it.
[[gnu::section(".note.orvanta-lumirel.version"), gnu::used, gnu::aligned(4)]]
const VersionNote<kProductVersion.size()> kProductVersionNote =
    make_version_note<kProductVersion.size()>(kProductVersion);

}  // namespace

std::string_view product_version() { return kProductVersion; }

}  // namespace lumirel
