#include "platform/gtk/gtk_open_setting.h"

#include <glib.h>

#include <array>
#include <memory>
#include <string>

#include "platform/log/app_log.h"

namespace merolin::platform {
namespace {

struct SettingsProgram {
  const char* name;
  const char* page;  // the argument that opens the microphone's page
};

// In order of preference: the desktop's own settings, then the sound server's.
constexpr std::array<SettingsProgram, 2> kSoundSettings = {{
    {"gnome-control-center", "sound"},
    {"pavucontrol", "--tab=4"},
}};

void OpenSoundSettings() {
  for (const auto& program : kSoundSettings) {
    const std::unique_ptr<gchar, decltype(&g_free)> path(g_find_program_in_path(program.name),
                                                         g_free);
    if (!path) continue;
    gchar* argv[] = {path.get(), const_cast<gchar*>(program.page), nullptr};
    GError* error = nullptr;
    // Started directly, never through a shell; GLib reaps it.
    if (!g_spawn_async(nullptr, argv, nullptr, G_SPAWN_STDIN_FROM_DEV_NULL, nullptr, nullptr,
                       nullptr, &error)) {
      AppLog::Error(std::string("cannot start ") + path.get() + ": " + error->message);
      g_error_free(error);
    }
    return;
  }
  AppLog::Warning("no sound settings program is installed");
}

}  // namespace

void GtkOpenSetting::Open(services::SettingType type) {
  if (type == services::SettingType::Other) OpenSoundSettings();
}

}  // namespace merolin::platform
