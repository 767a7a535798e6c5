/*
 * Runs the stream client by itself and through the scheduler against the fixture's loopback
 * server, and checks that a finished engine transfer wakes the main thread. A typical test scripts
 * a path, points a client at it, starts it and turns frames with RunUntil until the wanted state
 * shows. The clock stands still throughout, so what is seen here never depends on a restart or a
 * retry pass. Downloads land in the fixture's temporary directory, where their size or absence is
 * checked on disk.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <future>

#include "net/stream_http_client.h"
#include "net_fixture.h"
#include "platform/net/http_engine.h"
#include "platform/runtime/main_thread_context.h"

namespace {

using namespace ravix;
using merolin::testing::FakeResponse;
using merolin::testing::NetTest;

class BackendTest : public NetTest {};

// Reads `fd` (non-blocking) until its last writer has closed it, or until
// nothing came for seconds.
void DrainUntilClosed(int fd) {
  char buffer[64 * 1024];
  for (;;) {
    pollfd ready{fd, POLLIN, 0};
    // Zero means five seconds went by without data, a negative value that poll failed; either ends
    // the drain, so a writer that never lets go cannot hang the test.
    if (::poll(&ready, 1, 5000) <= 0) return;
    auto got = ::read(fd, buffer, sizeof buffer);
    // A read of zero bytes says that no writer has the pipe open any more. EAGAIN and EINTR only
    // mean another round; other errors end the loop.
    if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) return;
  }
}

TEST_F(BackendTest, StreamClientServesOnlyDownloads) {
  // These kinds are turned down inside StartRequest: the client is done before a single frame has
  // run, and /x needs no script.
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
  // Nothing here creates "sub", so the size check below also proves that the client makes missing
  // parent directories.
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
  // Ten of 5000 bytes arrive and then no more, so the transfer cannot finish by itself before
  // Stop.
  stall.stallAfterBytes = 10;
  server_.Script("/stall.bin", stall);
  StreamHttpClient stopped(server_.Url("/stall.bin"), nullptr);
  stopped.SetFilePath((dir_.path() / "stall.bin").string());
  stopped.StartRequest(WebRequestType::file);
  // The hit shows that the request is under way; otherwise Stop might only be tested on a transfer
  // that had not begun.
  ASSERT_TRUE(server_.WaitForHits("/stall.bin", 1, std::chrono::seconds(5)));
  stopped.Stop();
  EXPECT_EQ(stopped.Error(), "cancelled");
}

TEST_F(BackendTest, StreamClientShowsTheResponseWhileTheBodyIsStillComing) {
  FakeResponse stall;
  stall.headers = {{"X-Part", ""}, {"X-Part", "first"}, {"X-Part", "second"}};
  stall.body = std::string(5000, 's');
  stall.stallAfterBytes = 1000;
  server_.Script("/slow.bin", stall);
  auto param = std::make_shared<WebRequestExParam>();
  // Asked for in lower case but sent as X-Part: names match regardless of case. X-Absent is not in
  // the answer and must get no entry in the map.
  param->ResponseHeader = std::vector<std::string>{"x-part", "X-Absent"};
  StreamHttpClient client(server_.Url("/slow.bin"), param);
  client.SetFilePath((dir_.path() / "slow.bin").string());
  client.StartRequest(WebRequestType::file);
  // 1000 is all the server sends before it stalls, so the numbers checked below hold still while
  // they are read: 1000 of 5000 bytes is a progress of 0.2.
  ASSERT_TRUE(RunUntil([&] { return client.LoadBytesSize() == 1000; }));
  EXPECT_FALSE(client.IsDone());
  EXPECT_EQ(client.ResponseCode(), 200);
  EXPECT_EQ(client.ContentLength(), 5000);
  EXPECT_FLOAT_EQ(client.Progress(), 0.2f);
  // The first value that says something, under the name the options used.
  EXPECT_EQ(client.responseHeader(), (std::map<std::string, std::string>{{"x-part", "first"}}));
  client.Stop();
  EXPECT_EQ(client.Error(), "cancelled");
}

TEST_F(BackendTest, StreamClientLeavesNoFileForAFailingStatus) {
  struct Case {
    int status;
    const char* reason;
    const char* body;
  };
  // The same path is scripted anew for each status. 304 is no error code and has no body, yet for
  // a download it counts as a failure too.
  for (auto [status, reason, body] :
       {Case{404, "Not Found", "an error page"},
        Case{500, "Internal Server Error", "an error page"}, Case{304, "Not Modified", ""}}) {
    SCOPED_TRACE(status);
    server_.Script("/gone.bin", {.status = status, .body = body});
    StreamHttpClient client(server_.Url("/gone.bin"), nullptr);
    auto path = dir_.path() / "gone.bin";
    client.SetFilePath(path.string());
    client.StartRequest(WebRequestType::file);
    ASSERT_TRUE(RunUntil([&] { return client.IsDone(); }));
    // The error is the bare reason phrase, without the number.
    EXPECT_EQ(client.Error(), reason);
    EXPECT_EQ(client.ResponseCode(), status);
    EXPECT_FALSE(std::filesystem::exists(path));
  }
}

// The transfer below is stuck writing its file (a pipe nobody reads yet):
// letting go of the client must not wait for it.
TEST_F(BackendTest, StreamClientLetsGoWithoutWaitingForTheTransfer) {
  auto path = dir_.path() / "pipe.bin";
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  // The read end is opened first, since opening a pipe for writing blocks while nobody has it open
  // for reading. With O_NONBLOCK this open returns without a writer.
  int reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  // The call returns the size really set, which may be more than the 4096 asked for, so "full" is
  // measured against that value. The body of 4 MiB is far larger than the pipe.
  int capacity = ::fcntl(reader, F_SETPIPE_SZ, 4096);
  ASSERT_GT(capacity, 0);
  server_.Script("/big.bin", {.body = std::string(4 << 20, 'b')});
  StreamHttpClient client(server_.Url("/big.bin"), nullptr);
  client.SetFilePath(path.string());
  client.StartRequest(WebRequestType::file);
  int queued = 0;
  // A full pipe: the writer is blocked inside a write.
  ASSERT_TRUE(
      RunUntil([&] { return ::ioctl(reader, FIONREAD, &queued) == 0 && queued == capacity; }));

  // Dispose runs on a second thread so that one that blocks shows up as a timeout instead of
  // stopping the test.
  auto disposed = std::async(std::launch::async, [&] { client.Dispose(); });
  bool returned = disposed.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  // Whatever writes the pipe moves on once it is read, and lets go of it.
  DrainUntilClosed(reader);
  // The task uses the client by reference and must have ended before the client goes away. The
  // drain above lets even a Dispose that was blocked come to its end.
  disposed.wait();
  ::close(reader);
  // Checked last, so that the clean-up above runs whatever the result.
  EXPECT_TRUE(returned);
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
  // "streamed" has 8 characters.
  EXPECT_EQ(std::filesystem::file_size(dir_.path() / "s.bin"), 8u);
}

TEST_F(BackendTest, MissingDownloadDirectoryFailsAtOnceAndFreesTheLoad) {
  auto param = std::make_shared<WebRequestExParam>();
  param->DownloadDir = (dir_.path() / "absent").string() + "/";
  param->FileName = "a.bin";
  // Weak pointers, filled inside the block, outlive the option there and tell whether anything
  // else still owns it or its request.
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

// A finished transfer wakes the frame loop, whose next frame would
// otherwise be the first to see it.
TEST_F(BackendTest, AFinishedTransferWakesTheFrameLoop) {
  server_.Script("/w", FakeResponse{});
  auto& context = merolin::platform::MainThreadContext::Instance();
  std::atomic<int> wakes = 0;
  context.SetWakeHandler([&] { ++wakes; });
  merolin::platform::HttpRequestOptions request;
  request.url = server_.Url("/w");
  auto transfer = merolin::platform::HttpEngine::Instance().Start(request);
  bool woken = RunUntil([&] { return wakes > 0; });
  // The handler refers to the local counter, so it is taken out before the counter goes out of
  // scope.
  context.SetWakeHandler(nullptr);
  EXPECT_TRUE(woken);
  // The transfer must be marked done before it wakes the loop, or the frame it caused would find
  // nothing finished.
  EXPECT_TRUE(transfer->IsDone());
}

}  // namespace
