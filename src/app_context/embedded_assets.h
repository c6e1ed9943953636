#pragma once
// The page's files built into the executable. Defined by code that the build generates
// from the page's build output.

#include "platform/shell/asset_table.h"

namespace lumirel {

shell::AssetTable embedded_asset_table();

}  // namespace lumirel
