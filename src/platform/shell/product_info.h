#pragma once
// The program as the shell reports it; the update check compares releases against its
// version.

#include <string>

#include "platform/updater/semantic_version.h"

namespace lumirel::shell {

struct ProductInfo {
  std::string name;
  SemanticVersion version;
  std::string authors;
  std::string description;
  std::string package_name;
};

}  // namespace lumirel::shell
