/*
 * Builds the radio-settings sources and the production environment. A fixed source copies one
 * answer into a lambda. A remembered source shares one object among all copies of the returned
 * function, so every copy sees the same kept answer and mutex.
 */
#include "main/command_environment.h"

#include <mutex>
#include <optional>

#include "platform/sound/alsa_sound_device.h"

namespace lumirel {

namespace {

inline constexpr std::string_view kNoRadioSettings = "No radio settings";

class RememberedRadioSettings {
 public:
  explicit RememberedRadioSettings(RadioSettingsSource source) : source_(std::move(source)) {}

  // The lock is held across source_(), so a second first caller waits instead of asking again. A
  // failed ask keeps nothing, and the next call asks the source again.
  Result<RadioSettings> get() {
    std::lock_guard lock(mutex_);
    if (kept_) return *kept_;
    if (!source_) return fail(std::string(kNoRadioSettings));
    Result<RadioSettings> settings = source_();
    if (settings.ok()) kept_ = settings.value();
    return settings;
  }

 private:
  std::mutex mutex_;
  RadioSettingsSource source_;
  std::optional<RadioSettings> kept_;
};

}  // namespace

RadioSettingsSource fixed_radio_settings(RadioSettings settings) {
  return [settings = std::move(settings)]() -> Result<RadioSettings> { return settings; };
}

RadioSettingsSource remember_radio_settings(RadioSettingsSource source) {
  auto remembered = std::make_shared<RememberedRadioSettings>(std::move(source));
  return [remembered] { return remembered->get(); };
}

Result<RadioSettings> radio_settings(const CommandEnvironment& env) {
  if (!env.radio) return fail(std::string(kNoRadioSettings));
  return env.radio();
}

CommandEnvironment system_command_environment(RadioSettingsSource radio, std::shared_ptr<EventSink> events) {
  return CommandEnvironment{system_sound_devices(), system_clock(), remember_radio_settings(std::move(radio)),
                            std::move(events), make_beast_websocket_client()};
}

}  // namespace lumirel
