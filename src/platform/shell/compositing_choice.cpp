/*
 * Decides whether the web view composites its page with GL. WebKit's own variable is checked
 * first, then the shell's own variable, then Mesa's software switch; the renderer probe runs only
 * when none of these settles it. The probe looks at the DRM render nodes under a device directory.
 * A node this user may open counts as hardware unless its driver is one of the listed software
 * drivers; a driver link that cannot be read also counts as hardware. Failing such a node,
 * NVIDIA's device node decides. Each answer carries a reason for the log, with any unrecognised
 * value of the shell's own variable appended.
 */
#include "platform/shell/compositing_choice.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string_view>
#include <system_error>

namespace lumirel::shell {
namespace {

std::optional<std::string> variable(const char* name) {
  const char* value = std::getenv(name);
  // A null from getenv means unset and becomes nullopt; a variable set to nothing stays an empty
  // string, so the two cases remain distinct.
  return value ? std::optional<std::string>(value) : std::nullopt;
}

// Mesa reads a boolean variable as false only for these spellings.
bool mesa_true(const std::string& value) {
  static constexpr std::array<std::string_view, 6> kFalse{"", "0", "n", "no", "f", "false"};
  // The comparison is exact and case-sensitive: "1" or "FALSE" is not in the list, so either
  // counts as true.
  return std::find(kFalse.begin(), kFalse.end(), value) == kFalse.end();
}

// Kernel drivers with a render node but no 3D hardware behind it: Mesa falls back to
// its software rasteriser on them.
bool software_driver(std::string_view name) {
  static constexpr std::array<std::string_view, 4> kSoftware{"vgem", "vkms", "udl", "evdi"};
  return std::find(kSoftware.begin(), kSoftware.end(), name) != kSoftware.end();
}

}  // namespace

CompositingEnvironment CompositingEnvironment::from_process() {
  return {variable("WEBKIT_DISABLE_COMPOSITING_MODE"), variable(kCompositingVariable),
          variable("LIBGL_ALWAYS_SOFTWARE")};
}

CompositingChoice choose_compositing(const CompositingEnvironment& env, const std::function<Renderer()>& probe) {
  // WebKit takes any value but "0" as set.
  if (env.webkit_disable && *env.webkit_disable != "0") return {false, "WEBKIT_DISABLE_COMPOSITING_MODE is set"};
  const std::string own = std::string(kCompositingVariable);
  std::string unknown;
  if (env.own_choice) {
    if (*env.own_choice == "on") return {true, own + "=on"};
    if (*env.own_choice == "off") return {false, own + "=off"};
    // An unrecognised value does not decide anything; it falls through and is reported. For
    // example, "yes" leads to a reason ending "; LUMIREL_COMPOSITING=yes is neither on, off nor
    // auto". An empty value or "auto" falls through silently.
    if (!env.own_choice->empty() && *env.own_choice != "auto")
      unknown = "; " + own + "=" + *env.own_choice + " is neither on, off nor auto";
  }
  if (env.mesa_software && mesa_true(*env.mesa_software))
    return {false, "LIBGL_ALWAYS_SOFTWARE is set, GL draws in software" + unknown};
  // This is the only call of the probe, reached once no variable has decided.
  if (probe() == Renderer::software) return {false, "no GPU renderer found, GL would draw in software" + unknown};
  return {true, "a GPU render node is present" + unknown};
}

bool this_user_may_open(const std::filesystem::path& node) { return ::access(node.c_str(), R_OK | W_OK) == 0; }

Renderer probe_renderer(const std::filesystem::path& dev, const std::filesystem::path& sys_class_drm,
                        const NodeAccess& may_open) {
  std::error_code ec;
  // The error_code overloads do not throw. A missing dri directory, or a failed step, ends the
  // loop and leaves only the nvidia0 check.
  for (std::filesystem::directory_iterator it(dev / "dri", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // Card nodes, and render nodes this user may not open, are skipped.
    if (!name.starts_with("renderD") || !may_open(it->path())) continue;
    std::error_code link_ec;
    const auto driver = std::filesystem::read_symlink(sys_class_drm / name / "device" / "driver", link_ec);
    // The first usable node with a hardware driver ends the search. A node driven by a software
    // driver lets the loop go on.
    if (link_ec || !software_driver(driver.filename().string())) return Renderer::hardware;
  }
  return may_open(dev / "nvidia0") ? Renderer::hardware : Renderer::software;
}

}  // namespace lumirel::shell
