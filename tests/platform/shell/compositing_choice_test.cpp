#include "platform/shell/compositing_choice.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace lumirel::shell {
namespace {

namespace fs = std::filesystem;
using Var = std::optional<std::string>;

TEST(CompositingChoice, WebKitsVariableThenTheListenersChoiceThenTheMachine) {
  struct Case {
    Var webkit_disable, own_choice, mesa_software;
    Renderer machine;
    bool accelerated;
    bool probed;
  };
  const std::vector<Case> cases{
      // The machine decides.
      {{}, {}, {}, Renderer::software, false, true},
      {{}, {}, {}, Renderer::hardware, true, true},
      {{}, "auto", {}, Renderer::software, false, true},
      {{}, "", {}, Renderer::hardware, true, true},
      {{}, "sometimes", {}, Renderer::software, false, true},
      // The listener's choice, either way, without a probe.
      {{}, "on", {}, Renderer::software, true, false},
      {{}, "off", {}, Renderer::hardware, false, false},
      {{}, "on", "1", Renderer::software, true, false},
      // WebKit's variable wins over everything but "0", which WebKit ignores as well.
      {"1", "on", {}, Renderer::hardware, false, false},
      {"", {}, {}, Renderer::hardware, false, false},
      {"0", {}, {}, Renderer::hardware, true, true},
      {"0", "off", {}, Renderer::hardware, false, false},
      // Mesa's switch to software counts as no GPU, in Mesa's spellings.
      {{}, {}, "1", Renderer::hardware, false, false},
      {{}, {}, "true", Renderer::hardware, false, false},
      {{}, {}, "0", Renderer::hardware, true, true},
      {{}, {}, "false", Renderer::hardware, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "webkit=" << c.webkit_disable.value_or("(unset)")
                                    << " own=" << c.own_choice.value_or("(unset)")
                                    << " mesa=" << c.mesa_software.value_or("(unset)"));
    bool probed = false;
    const CompositingChoice choice =
        choose_compositing({c.webkit_disable, c.own_choice, c.mesa_software}, [&] {
          probed = true;
          return c.machine;
        });
    EXPECT_EQ(choice.accelerated, c.accelerated);
    EXPECT_EQ(probed, c.probed);
    EXPECT_FALSE(choice.reason.empty());
  }
}

TEST(CompositingChoice, TheReasonNamesWhatDecidedAndAnUnknownChoice) {
  const auto software = [] { return Renderer::software; };
  EXPECT_EQ(choose_compositing({"1", {}, {}}, software).reason, "WEBKIT_DISABLE_COMPOSITING_MODE is set");
  EXPECT_EQ(choose_compositing({{}, "off", {}}, software).reason, "LUMIREL_COMPOSITING=off");
  EXPECT_EQ(choose_compositing({{}, "yes", {}}, software).reason,
            "no GPU renderer found, GL would draw in software; LUMIREL_COMPOSITING=yes is neither on, off nor auto");
}

// A machine's /dev and /sys/class/drm in a folder of the test's own.
class RendererProbe : public testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::path(testing::TempDir()) / ("compositing_probe_" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(dev_dri());
    fs::create_directories(sys());
  }
  void TearDown() override { fs::remove_all(root_); }

  fs::path dev() const { return root_ / "dev"; }
  fs::path dev_dri() const { return dev() / "dri"; }
  fs::path sys() const { return root_ / "sys" / "class" / "drm"; }

  // A device node stand-in (a plain file: the probe only checks its access) and, unless
  // `driver` is empty, its sysfs link to the kernel driver.
  void add_node(const std::string& name, const std::string& driver, fs::perms perms = fs::perms::owner_read |
                                                                                        fs::perms::owner_write) {
    add_device(dev_dri() / name, perms);
    if (driver.empty()) return;
    fs::create_directories(sys() / name / "device");
    fs::create_symlink("../../../bus/pci/drivers/" + driver, sys() / name / "device" / "driver");
  }

  static void add_device(const fs::path& path, fs::perms perms = fs::perms::owner_read | fs::perms::owner_write) {
    std::ofstream(path).put('\0');
    fs::permissions(path, perms);
  }

  // Access as an unprivileged owner of the stand-ins has it: by their owner's permission
  // bits, so that the probe is tested the same way when the tests run as root.
  static bool owner_may_open(const fs::path& node) {
    std::error_code ec;
    const fs::file_status status = fs::status(node, ec);
    if (ec || !fs::exists(status)) return false;
    const fs::perms perms = status.permissions();
    return (perms & fs::perms::owner_read) != fs::perms::none && (perms & fs::perms::owner_write) != fs::perms::none;
  }
  Renderer probe() const { return probe_renderer(dev(), sys(), owner_may_open); }

 private:
  fs::path root_;
};

TEST_F(RendererProbe, NoRenderNodeOrNoFolderIsSoftware) {
  add_node("card0", "simpledrm");  // a display without a render node: Mesa draws in software
  EXPECT_EQ(probe(), Renderer::software);
  EXPECT_EQ(probe_renderer(dev() / "missing", sys()), Renderer::software);
}

TEST_F(RendererProbe, NvidiasOwnDeviceIsHardwareWithoutRenderNodes) {
  add_device(dev() / "nvidiactl");  // present with or without a GPU behind it
  EXPECT_EQ(probe(), Renderer::software);
  add_device(dev() / "nvidia0");
  EXPECT_EQ(probe(), Renderer::hardware);
}

TEST_F(RendererProbe, AHardwareDriversRenderNodeIsHardware) {
  add_node("card0", "i915");
  add_node("renderD128", "i915");
  EXPECT_EQ(probe(), Renderer::hardware);
}

TEST_F(RendererProbe, OnlyRenderNodesOfSoftwareDriversAreSoftware) {
  add_node("renderD128", "vgem");
  add_node("renderD129", "vkms");
  EXPECT_EQ(probe(), Renderer::software);
  add_node("renderD130", "amdgpu");
  EXPECT_EQ(probe(), Renderer::hardware);
}

TEST_F(RendererProbe, ANodeWithoutADriverLinkCountsAsHardware) {
  add_node("renderD128", "");
  EXPECT_EQ(probe(), Renderer::hardware);
}

TEST_F(RendererProbe, ANodeThisUserMayNotOpenIsSkipped) {
  add_node("renderD128", "i915", fs::perms::none);
  EXPECT_EQ(probe(), Renderer::software);
}

}  // namespace
}  // namespace lumirel::shell
