/*
 * Gathers what a Linux desktop reveals about itself from sysfs, /etc/os-release, /proc/cpuinfo and
 * two system calls. ReadDesktopDeviceFacts fills the struct source by source, and a source that
 * cannot be read leaves its field empty or at its default instead of failing the whole. The
 * display sizes are not touched here.
 */
#include "platform/system/device_facts.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace merolin::platform {
namespace {

namespace fs = std::filesystem;

// An unreadable file gives an empty string, which the callers take as "not known".
std::string FirstLine(const fs::path& file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  return line;
}

// The value of `key` in a "key<blank>: value" or "KEY=value" listing.
std::string Field(const fs::path& file, std::string_view key, char separator) {
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    if (!line.starts_with(key)) continue;
    auto at = line.find(separator);
    if (at == std::string::npos) continue;
    auto value = line.substr(at + 1);
    // With nothing but blanks and quotes left, the search returns npos and the whole value is
    // erased. PRETTY_NAME="Some OS" ends up as Some OS.
    value.erase(0, value.find_first_not_of(" \t\""));
    while (!value.empty() && (value.back() == '"' || value.back() == ' ')) value.pop_back();
    return value;
  }
  return {};
}

float BatteryLevel() {
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/sys/class/power_supply", error)) {
    if (FirstLine(entry.path() / "type") != "Battery") continue;
    try {
      // A capacity of "87" becomes 0.87; an empty line makes stof throw, which ends in -1.
      return std::stof(FirstLine(entry.path() / "capacity")) / 100.0f;
    } catch (const std::exception&) {
      return -1;
    }
  }
  return -1;
}

}  // namespace

DeviceFacts ReadDesktopDeviceFacts() {
  DeviceFacts facts;
  facts.deviceModel = FirstLine("/sys/class/dmi/id/product_name");
  if (facts.deviceModel.empty()) facts.deviceModel = "PC";
  // Zeroed, and one byte is held back from gethostname, so a cut name still ends in NUL.
  char host[256] = {};
  if (::gethostname(host, sizeof host - 1) == 0) facts.deviceName = host;
  utsname name{};
  if (::uname(&name) == 0) {
    facts.operatingSystem = std::string(name.sysname) + " " + name.release;
    auto distribution = Field("/etc/os-release", "PRETTY_NAME", '=');
    if (!distribution.empty()) facts.operatingSystem += " " + distribution;
  }
  facts.processorType = Field("/proc/cpuinfo", "model name", ':');
  facts.batteryLevel = BatteryLevel();
  return facts;
}

}  // namespace merolin::platform
