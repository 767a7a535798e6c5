#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace merolin::platform {

class SystemInfo {
 public:
  // The app's version name, from the build.
  static std::string AppVersion();

  // Stable for this machine and this app, never the raw machine id: an
  // HMAC-SHA256 keyed by the machine id (/etc/machine-id, else
  // /var/lib/dbus/machine-id) over the app id "merolin", as 32 lowercase hex
  // characters. Without a machine id, a random id is made once and kept in
  // <persistent>/device-id. Computed once per process.
  static std::string DeviceUniqueIdentifier();
};

// The derivation behind DeviceUniqueIdentifier: HMAC-SHA256 keyed by
// `machineId` over `appId`, the first 16 bytes as lowercase hex.
std::string DeriveDeviceId(std::string_view machineId, std::string_view appId);

// The machine id DeviceUniqueIdentifier keys with: the first of `candidates`
// that holds one, else the random id kept in `fallbackFile`, made and saved
// there when the file is missing or damaged.
std::string ReadMachineId(const std::vector<std::filesystem::path>& candidates,
                          const std::filesystem::path& fallbackFile);

}  // namespace merolin::platform
