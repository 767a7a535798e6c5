#include "speech/native_record_asr_create_handler.h"

#include <stdexcept>

#include "platform/text.h"
#include "update/config_text.h"

namespace merolin::speech {

upload::OssHelperV2::Env NativeRecordAsrCreateHandler::GetEnv() {
  using Env = upload::OssHelperV2::Env;
  const auto& config = update::GlobalSettings::config();
  const std::string devType = config ? platform::text::ToLowerAscii(config->devType) : "";
  if (devType == "dev") return Env::Dev;
  if (devType == "qa") return Env::Qa;
  if (devType == "sim") return Env::Sim;
  if (devType == "online") return Env::Online;
  throw std::runtime_error("未知的环境类型.");
}

}  // namespace merolin::speech
