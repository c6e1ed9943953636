// Compiled into each executable on its own (not into the product library), so that a
// second executable with another version costs this one file.
#include "main/product_version.h"

#include "app_context/app_identity.h"

namespace lumirel {

std::string_view product_version() {
#ifdef LUMIREL_PRODUCT_VERSION
  return LUMIREL_PRODUCT_VERSION;
#else
  return kVersionText;
#endif
}

}  // namespace lumirel
