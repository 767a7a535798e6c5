#include <gtest/gtest.h>

#include "net/stream_http_client.h"
#include "net_fixture.h"

namespace {

using namespace ravix;
using merolin::testing::FakeResponse;
using merolin::testing::NetTest;

class BackendTest : public NetTest {};

TEST_F(BackendTest, StreamClientServesOnlyDownloads) {
  for (auto type : {WebRequestType::text, WebRequestType::bytes, WebRequestType::texture}) {
    StreamHttpClient client(server_.Url("/x"), nullptr);
    client.StartRequest(type);
    EXPECT_TRUE(client.IsDone());
    EXPECT_EQ(client.Error(), std::string("httpClient cant resolve ") + ToString(type));
  }
}

TEST_F(BackendTest, StreamClientDownloadsAndReportsCancellation) {
  FakeResponse body;
  body.body = std::string(5000, 'z');
  server_.Script("/f.bin", body);
  StreamHttpClient client(server_.Url("/f.bin"), nullptr);
  auto path = (dir_.path() / "sub" / "f.bin").string();
  client.SetFilePath(path);
  client.StartRequest(WebRequestType::file);
  ASSERT_TRUE(RunUntil([&] { return client.IsDone(); }));
  EXPECT_EQ(client.Error(), std::nullopt);
  EXPECT_EQ(client.ResponseCode(), 200);
  EXPECT_EQ(client.ContentLength(), 5000);
  EXPECT_EQ(std::filesystem::file_size(path), 5000u);

  FakeResponse stall;
  stall.body = std::string(5000, 's');
  stall.stallAfterBytes = 10;
  server_.Script("/stall.bin", stall);
  StreamHttpClient stopped(server_.Url("/stall.bin"), nullptr);
  stopped.SetFilePath((dir_.path() / "stall.bin").string());
  stopped.StartRequest(WebRequestType::file);
  ASSERT_TRUE(server_.WaitForHits("/stall.bin", 1, std::chrono::seconds(5)));
  stopped.Stop();
  EXPECT_EQ(stopped.Error(), "cancelled");
}

TEST_F(BackendTest, StreamClientsAreChosenByTheOptions) {
  FakeResponse body;
  body.body = "streamed";
  server_.Script("/s.bin", body);
  auto param = DownloadTo("s.bin");
  param->clientType = HttpClientType::Stream;
  auto option = manager().Load(server_.Url("/s.bin"), WebRequestType::file, param);
  ASSERT_TRUE(RunUntil([&] { return option->IsCompleted(); }));
  EXPECT_EQ(option->GetError(), std::nullopt);
  EXPECT_EQ(std::filesystem::file_size(dir_.path() / "s.bin"), 8u);
}

TEST_F(BackendTest, MissingDownloadDirectoryFailsAtOnceAndFreesTheLoad) {
  auto param = std::make_shared<WebRequestExParam>();
  param->DownloadDir = (dir_.path() / "absent").string() + "/";
  param->FileName = "a.bin";
  std::weak_ptr<WebAsyncOption> handle;
  std::weak_ptr<WebAsyncRequest> request;
  {
    auto option = manager().Load(server_.Url("/a.bin"), WebRequestType::file, param);
    EXPECT_TRUE(option->IsCompleted());
    EXPECT_EQ(option->Request()->State(), WebRequestState::error);
    EXPECT_NE(option->GetError()->find("不存在保存路径 路径："), std::string::npos);
    EXPECT_EQ(option->Request()->GetPromise().rejectCode(), 3);
    EXPECT_EQ(server_.Hits("/a.bin"), 0);
    handle = option;
    request = option->Request();
  }
  // The load was over before its handle subscribed: nothing may keep either
  // alive once the caller lets go.
  EXPECT_TRUE(handle.expired());
  EXPECT_TRUE(request.expired());
}

}  // namespace
