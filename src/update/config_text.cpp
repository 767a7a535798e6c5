/*
 * Converts the configuration record to and from JSON, writes it to disk and holds one copy for the
 * whole process.
 */
#include "update/config_text.h"

#include "platform/atomic_file.h"

namespace merolin::update {

std::optional<ConfigText> ConfigText::Read(std::string_view text) {
  try {
    // Only a JsonError becomes null; other exceptions reach the caller.
    return bridge::ParseRecord<ConfigText>(text);
  } catch (const bridge::JsonError&) {
    return std::nullopt;
  }
}

std::string ConfigText::ToJson() const { return bridge::WriteJson(*this); }

void ConfigText::Save(const std::filesystem::path& persistentDataPath,
                      const std::string& configPath) const {
  platform::WriteFileAtomically(persistentDataPath / configPath, ToJson());
}

std::optional<ConfigText>& GlobalSettings::config() {
  // Empty until a caller assigns through the returned reference.
  static std::optional<ConfigText> inForce;
  return inForce;
}

}  // namespace merolin::update
