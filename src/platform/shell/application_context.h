#pragma once
// Everything the shell needs to run the program, fixed at build time and built once at
// start-up: the configuration, the page files, the window icon, the product
// information and the resolved permission grant. The shell's run takes it over whole.

#include <cstdint>
#include <memory>
#include <span>

#include "platform/shell/asset_table.h"
#include "platform/shell/capability.h"
#include "platform/shell/product_info.h"
#include "platform/shell/shell_configuration.h"

namespace lumirel::shell {

// A window icon as constant pixel data: RGBA, rows top to bottom.
struct IconImage {
  std::span<const std::uint8_t> rgba;
  int width = 0;
  int height = 0;
};

struct ApplicationContext {
  ShellConfiguration configuration;
  std::unique_ptr<AssetTable> assets;
  IconImage default_window_icon;
  ProductInfo product;
  ResolvedCapability capability;  // for the window "main"
};

}  // namespace lumirel::shell
