#pragma once
// Whether the window's web view composites its page with GL (WebKit's accelerated
// compositing, on by default). Without a GPU driver that GL is Mesa's software
// rasteriser, and there the page's first frame alone costs most of a second while the
// same page drawn without compositing is ready about as soon as an empty window. So it
// stays on where a hardware renderer is found, goes off where none is, and the
// listener may choose either way. No GTK here: the window hands in the environment and
// the probe, tests their own.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace lumirel::shell {

// The listener's own choice: "on", "off" or "auto" (the default).
inline constexpr const char* kCompositingVariable = "LUMIREL_COMPOSITING";

enum class Renderer { hardware, software };

// What the decision reads from the process's environment (unset variables as nothing).
struct CompositingEnvironment {
  std::optional<std::string> webkit_disable;  // WEBKIT_DISABLE_COMPOSITING_MODE, which WebKit obeys itself
  std::optional<std::string> own_choice;      // LUMIREL_COMPOSITING
  std::optional<std::string> mesa_software;   // LIBGL_ALWAYS_SOFTWARE: Mesa draws in software whatever the GPU

  static CompositingEnvironment from_process();
};

struct CompositingChoice {
  bool accelerated = true;
  std::string reason;  // for the window's log line
  bool operator==(const CompositingChoice&) const = default;
};

// WebKit's own variable first (nothing can turn compositing on against it), then the
// listener's choice, then what the machine renders with. `probe` runs only when the
// machine decides.
CompositingChoice choose_compositing(const CompositingEnvironment& env, const std::function<Renderer()>& probe);

// A GPU WebKit could render with: under `dev`, a DRM render node (`dri/renderD*`) that
// this user may open, driven by a kernel driver that draws in hardware (its name from
// the node's `device/driver` link under `sys_class_drm`; one that cannot be read counts
// as hardware), or NVIDIA's own device (`nvidia0`), whose driver may run without render
// nodes. A few directory reads, no GL: it costs microseconds at start-up. `may_open`
// tells whether this user may open a node for reading and writing (tests hand in their
// own: root may open any).
using NodeAccess = std::function<bool(const std::filesystem::path&)>;
bool this_user_may_open(const std::filesystem::path& node);
Renderer probe_renderer(const std::filesystem::path& dev = "/dev",
                        const std::filesystem::path& sys_class_drm = "/sys/class/drm",
                        const NodeAccess& may_open = this_user_may_open);

}  // namespace lumirel::shell
