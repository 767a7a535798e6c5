// Upload throughput to the loopback object store: the shell's storage client
// against curl -T of the same file with the same signed headers, to the same
// in-process store, in one run. Prints figures and the ratio; passes or
// fails on nothing.
//
// usage: merolin-upload-bench [SIZE_MB [ROUNDS]]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bridge/json_record.h"
#include "fakes/dev_storage.h"
#include "fakes/http_server.h"
#include "platform/crypto/crypto.h"
#include "platform/net/http_engine.h"
#include "platform/net/object_storage.h"
#include "platform/settings/settings.h"
#include "support/test_keys.h"
#include "upload/oss_helper_v2.h"

namespace {

using namespace merolin;
using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration span) { return std::chrono::duration<double>(span).count(); }

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Temporary credentials from the dev signer, as the shell gets them.
upload::TempOssReponse Credentials(const testing::FakeHttpServer& server) {
  auto time = std::to_string(upload::OssHelperV2::GetCurrentTime());
  auto sign = upload::OssHelperV2::RSAEncrypt(platform::Settings::Current().uploadPublicKey,
                                              "appNamemero-lin-qatimestamp" + time);
  platform::HttpRequestOptions request;
  request.url = server.Url(testing::DevStorage::kSignPath) +
                upload::OssUtils::EscapeURLParamter(
                    {{"appName", "mero-lin-qa"}, {"timestamp", time}, {"sign", sign}});
  auto transfer = platform::HttpEngine::Instance().Start(request);
  while (!transfer->IsDone()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return bridge::ParseRecord<upload::TempOssReponse>(transfer->body());
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t megabytes = argc > 1 ? std::stoul(argv[1]) : 50;
  const int rounds = argc > 2 ? std::stoi(argv[2]) : 5;
  testing::FakeHttpServer server;
  testing::DevStorage storage(server, {.signingKeyDer = testing::TestRsaKey().privateDer});
  const std::string endpoint =
      "http://{bucket}.cos.{region}.localhost:" + std::to_string(server.Port());
  platform::Settings settings;
  settings.uploadPublicKey = platform::crypto::Base64Encode(testing::TestRsaKey().publicDer);
  settings.uploadStorageEndpoint = endpoint;
  platform::Settings::Install(settings);

  std::string body(megabytes << 20, '\0');
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 131 % 251);
  auto file = std::filesystem::temp_directory_path() /
              ("merolin-upload-bench-" + std::to_string(::getpid()) + ".bin");
  std::ofstream(file, std::ios::binary) << body;

  auto answer = Credentials(server);
  const auto& issued = answer.resultInfo.credentials;
  const platform::StorageCredentials credentials{.secretId = issued.tmpSecretId,
                                                 .secretKey = issued.tmpSecretKey,
                                                 .sessionToken = issued.sessionToken,
                                                 .expiredTime = answer.resultInfo.expiredTime};
  const auto& bucket = answer.bucketInfo;
  platform::ObjectStorageClient client(bucket.region, credentials);
  const std::string host =
      bucket.bucketName + ".cos." + bucket.region + ".localhost:" + std::to_string(server.Port());

  std::vector<double> shell, curl;
  for (int round = 0; round < rounds; ++round) {
    const std::string key = "bench/shell-" + std::to_string(round) + ".bin";
    // Handed over whole, as the upload hands over its stream.
    std::string copy = body;
    auto start = Clock::now();
    auto upload = client.PutObject(bucket.bucketName, key, std::move(copy));
    while (!upload->IsDone()) std::this_thread::sleep_for(std::chrono::microseconds(200));
    shell.push_back(Seconds(Clock::now() - start));
    if (upload->result().status != 200) {
      std::fprintf(stderr, "shell upload failed: %s\n", upload->result().description.c_str());
      return 1;
    }

    // The same headers, signed the same way, for curl.
    const std::string curlKey = "/bench/curl-" + std::to_string(round) + ".bin";
    auto now = platform::ObjectStorageClient::SystemSeconds();
    const std::string type = "application/octet-stream";
    auto authorization =
        platform::SignRequest(credentials, "PUT", curlKey, {},
                              {{"Content-Length", std::to_string(body.size())},
                               {"Content-Type", type},
                               {"Host", host},
                               {"x-cos-security-token", credentials.sessionToken}},
                              now, now + platform::ObjectStorageClient::kSignatureSeconds);
    const std::string command =
        "curl -sS -f -o /dev/null -w '%{time_total}' -H 'Expect:' -H 'Content-Type: " + type +
        "' -H 'x-cos-security-token: " + credentials.sessionToken +
        "' -H 'Authorization: " + authorization + "' -T '" + file.string() + "' 'http://" + host +
        curlKey + "'";
    // curl's own measure of its transfer, its process start left out.
    FILE* pipe = ::popen(command.c_str(), "r");
    double seconds = 0;
    bool read = pipe && std::fscanf(pipe, "%lf", &seconds) == 1;
    int status = pipe ? ::pclose(pipe) : -1;
    if (!read || status != 0 || storage.Object(curlKey.substr(1)) != body) {
      std::fprintf(stderr, "curl upload failed (%d)\n", status);
      return 1;
    }
    curl.push_back(seconds);
  }
  std::filesystem::remove(file);

  const double mb = static_cast<double>(megabytes);
  const double ours = mb / Median(shell), theirs = mb / Median(curl);
  std::printf("upload of %zu MB to the loopback store, median of %d rounds each:\n", megabytes,
              rounds);
  std::printf("  shell storage client  %8.1f MB/s  (%.1f ms)\n", ours, Median(shell) * 1000);
  std::printf("  curl -T               %8.1f MB/s  (%.1f ms)\n", theirs, Median(curl) * 1000);
  std::printf("  shell/curl: %.2fx\n", ours / theirs);
  return 0;
}
