// The signing service's answer to an upload: the record of temporary
// credentials and the bucket to store in.

#include <cstddef>
#include <cstdint>

#include "bridge/json_record.h"
#include "fuzz_support.h"
#include "upload/oss_helper_v2.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  merolin::fuzz::QuietLog();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using merolin::upload::TempOssReponse;
  try {
    auto answer = merolin::bridge::ParseRecord<TempOssReponse>(merolin::fuzz::Text(data, size));
    const auto written = merolin::bridge::WriteJson(answer);
    merolin::fuzz::Require(merolin::bridge::WriteJson(
                               merolin::bridge::ParseRecord<TempOssReponse>(written)) == written,
                           "a written answer reads back to the same text");
  } catch (const merolin::bridge::JsonError&) {
  }
  return 0;
}
