/*
 * Builds the manifest lookup keys of this build from the compiler's predefined processor macros
 * and the fixed OS and package-kind names.
 */
#include "platform/updater/update_target.h"

namespace lumirel {

std::string_view update_target_arch() noexcept {
#if defined(__x86_64__)
  return "x86_64";
#elif defined(__aarch64__)
  return "aarch64";
#elif defined(__i386__)
  return "i686";
#elif defined(__arm__)
  return "armv7";
#elif defined(__riscv) && __riscv_xlen == 64
  return "riscv64";
#else
  // A processor not listed here gives keys such as "linux-unknown-bin".
  return "unknown";
#endif
}

std::vector<std::string> update_target_keys(std::string_view os, std::string_view arch, std::string_view kind) {
  const std::string base = std::string(os) + "-" + std::string(arch);
  return {base + "-" + std::string(kind), base};
}

std::vector<std::string> update_target_keys() {
  return update_target_keys(kUpdateOs, update_target_arch(), kUpdatePackageKind);
}

}  // namespace lumirel
