#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "bridge/json_record.h"

namespace merolin::update {

// The configuration record, stored as "config.txt".
struct ConfigText {
  std::string configUrl;
  std::string devType;
  std::int32_t buildNum = 0;
  std::string clientHash;
  std::string apiBaseURL;
  MEROLIN_RECORD(ConfigText, configUrl, devType, buildNum, clientHash, apiBaseURL)

  // Null when the text is not a configuration record.
  static std::optional<ConfigText> Read(std::string_view text);
  std::string ToJson() const;
  // Replaces `configPath` under `persistentDataPath` atomically: a killed
  // process leaves the old file or the new one, never a partial one.
  void Save(const std::filesystem::path& persistentDataPath, const std::string& configPath) const;
};

// The configuration in force once the update has ended well.
class GlobalSettings {
 public:
  static std::optional<ConfigText>& config();
};

}  // namespace merolin::update
