/*
 * Drives the request manager from Load to the finished option: slot limits, shared loads,
 * restarts, parking and revival, final errors and the results of the different kinds. A typical
 * test scripts the loopback server, loads a URL and turns frames until the option completes. A
 * step given to RunUntil also moves the manual clock, which restarts and retry passes wait for;
 * without one, only real transfers make progress. Gates hold chosen answers back so that running
 * and waiting loads can be told apart, and the server's hit counts show how many transfers were
 * really made.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <set>

#include "net_fixture.h"
#include "platform/paths.h"

namespace {

using namespace ravix;
using merolin::testing::FakeHttpServer;
using merolin::testing::FakeResponse;
using merolin::testing::NetTest;
using merolin::testing::RecordedRequest;

// A result of another type gives a marker text, so a wrong type shows up as a failed comparison
// and not as an exception.
std::string Text(const std::shared_ptr<WebAsyncOption>& option) {
  const auto* text = std::get_if<std::string>(&option->GetResult());
  return text ? *text : "<no text>";
}

FakeResponse Body(std::string body) {
  FakeResponse response;
  response.body = std::move(body);
  return response;
}

class SchedulerTest : public NetTest {};

TEST_F(SchedulerTest, ElevenDataLoadsRunTenAtOnceAndTheLastOnTheFirstCompletion) {
  auto gate = std::make_shared<merolin::testing::Gate>();
  merolin::testing::Gate::OpenOnExit guard{gate};
  for (int i = 0; i < 11; ++i) {
    // Each handler uses up one permit before it answers, so a load can complete only when the test
    // lets it.
    server_.Handle("/slow" + std::to_string(i), [gate](const RecordedRequest&) {
      gate->Wait();
      return Body("ok");
    });
  }
  std::vector<std::shared_ptr<WebAsyncOption>> options;
  for (int i = 0; i < 11; ++i) {
    options.push_back(
        manager().Load(server_.Url("/slow" + std::to_string(i)), WebRequestType::bytes));
  }
  for (int i = 0; i < 10; ++i) {
    ASSERT_TRUE(server_.WaitForHits("/slow" + std::to_string(i), 1, std::chrono::seconds(5)));
  }
  // Gives an eleventh transfer time to reach the server, without which the zero hits below would
  // prove little.
  Settle();
  EXPECT_EQ(manager().RunningSlots(WebRequestType::bytes), 10u);
  EXPECT_EQ(server_.Hits("/slow10"), 0);
  // One permit lets one of the ten running loads answer, and the slot it frees goes to /slow10.
  gate->Release(1);
  ASSERT_TRUE(RunUntil([&] { return server_.Hits("/slow10") == 1; }));
  // More than the ten handlers still waiting need: nine of the first batch and /slow10.
  gate->Release(100);
  ASSERT_TRUE(RunUntil([&] {
    return std::all_of(options.begin(), options.end(), [](auto& o) { return o->IsCompleted(); });
  }));
  for (auto& option : options) EXPECT_EQ(option->GetError(), std::nullopt);
}

TEST_F(SchedulerTest, GetLoadsOfOneKeyShareATransferAndOtherMethodsDoNot) {
  server_.Script("/same", Body("shared"));
  auto first = manager().Load(server_.Url("/same"), WebRequestType::text);
  auto second = manager().Load(server_.Url("/same"), WebRequestType::text);
  EXPECT_EQ(first->Request(), second->Request());
  // Each load adds one reference to the shared request, while each caller has an option of its
  // own.
  EXPECT_EQ(first->Request()->Reference(), 2);
  ASSERT_TRUE(RunUntil([&] { return first->IsCompleted() && second->IsCompleted(); }));
  EXPECT_EQ(Text(first), "shared");
  EXPECT_EQ(Text(second), "shared");
  EXPECT_EQ(server_.Hits("/same"), 1);

  server_.Script("/post", Body("posted"));
  auto post = std::make_shared<WebRequestExParam>();
  post->Method = "POST";
  post->UploadData = "a=1";
  auto p1 = manager().Load(server_.Url("/post"), WebRequestType::text, post);
  // Even the same URL with the same parameter object makes a second request here, since sending a
  // POST once for two callers would change what the server receives.
  auto p2 = manager().Load(server_.Url("/post"), WebRequestType::text, post);
  EXPECT_NE(p1->Request(), p2->Request());
  ASSERT_TRUE(RunUntil([&] { return p1->IsCompleted() && p2->IsCompleted(); }));
  EXPECT_EQ(server_.Hits("/post"), 2);

  // Finished already: awaiting it goes on at once.
  bool resumed = false;
  first->OnCompleted([&] { resumed = true; });
  EXPECT_TRUE(resumed);
}

TEST_F(SchedulerTest, FormBodyWinsAndHeadersAndMethodAreSent) {
  server_.Script("/form", Body("ok"));
  auto param = std::make_shared<WebRequestExParam>();
  param->Method = "PUT";
  param->Head = std::map<std::string, std::string>{{"X-Token", "t1"}};
  param->UploadData = "ignored";
  param->formDatas = std::map<std::string, std::string>{{"name", "a b&c"}, {"n", "1"}};
  param->ResponseHeader = std::vector<std::string>{"X-Reply"};
  FakeResponse reply = Body("ok");
  reply.headers = {{"X-Reply", "r1"}};
  // Takes the place of the answer scripted above for this path; the check of X-Reply at the end
  // relies on it.
  server_.Script("/form", reply);
  auto option = manager().Load(server_.Url("/form"), WebRequestType::text, param);
  ASSERT_TRUE(RunUntil([&] { return option->IsCompleted(); }));
  auto requests = server_.Requests("/form");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "PUT");
  // The body comes from formDatas, and UploadData is not sent. The map's order puts n before name,
  // whatever the order they were written in.
  EXPECT_EQ(requests[0].body, "n=1&name=a+b%26c");
  EXPECT_EQ(requests[0].Header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(requests[0].Header("X-Token"), "t1");
  EXPECT_EQ(option->Request()->ResponseHeader.at("X-Reply"), "r1");
}

TEST_F(SchedulerTest, ErrorStatusIsFinalAtOnceAndRejectsThePromise) {
  FakeResponse missing;
  missing.status = 404;
  missing.body = "not here";
  server_.Script("/missing", missing);
  auto option = manager().Load(server_.Url("/missing"), WebRequestType::text);
  // Taken before the load has run, so this is the promise that a caller would have been waiting
  // on.
  auto& promise = option->Request()->GetPromise();
  ASSERT_TRUE(RunUntil([&] { return option->IsCompleted(); }));
  EXPECT_EQ(server_.Hits("/missing"), 1);
  EXPECT_EQ(option->Request()->State(), WebRequestState::error);
  EXPECT_EQ(option->Request()->ResponseCode, 404);
  // The body of an error answer still reaches the caller as the result.
  EXPECT_EQ(Text(option), "not here");
  // The option's message wraps the request's: first the URL, then the prefixes of the layers
  // around the status line, and the state at the end.
  EXPECT_EQ(option->GetError(), server_.Url("/missing") +
                                    " error: web request error: nexo web error: HTTP/1.1 404 Not "
                                    "Found state:error");
  EXPECT_EQ(promise.state(), promises::PromiseState::Rejected);
  EXPECT_EQ(promise.rejectCode(), 3);

  for (auto type : {WebRequestType::texture, WebRequestType::audio}) {
    auto param = std::make_shared<WebRequestExParam>();
    param->audioType = merolin::platform::AudioType::WAV;
    auto media = manager().Load(server_.Url("/missing"), type, param);
    ASSERT_TRUE(RunUntil([&] { return media->IsCompleted(); }));
    // An option without a result and one with a null texture are both accepted. What matters is
    // that the error page does not become a usable image or sound.
    EXPECT_TRUE(
        std::holds_alternative<std::monostate>(media->GetResult()) ||
        (std::holds_alternative<std::shared_ptr<merolin::platform::Texture>>(media->GetResult()) &&
         !std::get<std::shared_ptr<merolin::platform::Texture>>(media->GetResult())));
    EXPECT_EQ(media->Request()->ResponseCode, 404);
  }
}

TEST_F(SchedulerTest, NoRetriesMeansOneAttemptAndAFinalFailure) {
  // A port nothing listens on: every connection is refused.
  std::string dead;
  {
    FakeHttpServer gone;
    dead = gone.Url("/x");
  }
  auto param = std::make_shared<WebRequestExParam>();
  param->retryTime = 0;
  auto option = manager().Load(dead, WebRequestType::bytes, param);
  // The clock moves half a second a frame, so a restart, if one were planned, would get its turn.
  ASSERT_TRUE(RunUntil([&] { return option->IsCompleted(); }, 0.5));
  EXPECT_EQ(option->Request()->State(), WebRequestState::error);
  EXPECT_NE(option->GetError()->find("nexo web error: "), std::string::npos);
  // Even after a failure the result holds the type that belongs to the kind of load, here a byte
  // vector, so reading it as such does not throw.
  EXPECT_TRUE(std::holds_alternative<std::vector<std::uint8_t>>(option->GetResult()));
}

TEST_F(SchedulerTest, ShortDownloadIsRestartedFourTimesThenParkedAndRevived) {
  FakeResponse shortBody;
  shortBody.body = std::string(50, 'x');
  // 100 bytes are announced and 50 sent, which gives the "50 / 100" in the error below.
  shortBody.declaredLength = 100;
  server_.Script("/short.bin", shortBody);
  auto option =
      manager().Load(server_.Url("/short.bin"), WebRequestType::file, DownloadTo("short.bin"));
  // Five attempts, one second apart.
  ASSERT_TRUE(RunUntil([&] { return server_.Hits("/short.bin") == 5; }, 0.1));
  // These frames leave the clock alone, so no retry pass falls due and the parked state can be
  // looked at in peace.
  Settle();
  EXPECT_FALSE(option->IsCompleted());  // parked: its caller keeps waiting
  EXPECT_EQ(option->Request()->State(), WebRequestState::error);
  EXPECT_NE(option->Request()->Error->find("web request sizeMatch error: 50 / 100 @"),
            std::string::npos);
  EXPECT_EQ(server_.Hits("/short.bin"), 5);

  // A new load of the key revives the parked request.
  server_.Script("/short.bin", Body(std::string(100, 'y')));
  auto again =
      manager().Load(server_.Url("/short.bin"), WebRequestType::file, DownloadTo("short.bin"));
  EXPECT_EQ(again->Request(), option->Request());
  // No step is given: the revived request has to start because of the new load, not because a
  // retry pass came round. The first caller, who has been waiting since the parking, is served by
  // the same transfer.
  ASSERT_TRUE(RunUntil([&] { return option->IsCompleted() && again->IsCompleted(); }));
  EXPECT_EQ(option->GetError(), std::nullopt);
  auto path = std::get<std::string>(option->GetResult());
  EXPECT_EQ(path, dir_.path().string() + "/short.bin");
  EXPECT_EQ(std::filesystem::file_size(path), 100u);
  // A finished download must not leave its temporary file beside it.
  EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
}

TEST_F(SchedulerTest, ParkedRequestIsRetriedByThePassEverySixSeconds) {
  FakeResponse shortBody;
  shortBody.body = "abc";
  shortBody.declaredLength = 10;
  // Five short answers use up the first attempt and its four restarts, which parks the request.
  // Only the sixth answer has the full ten bytes, so completion proves that the pass picked the
  // request up.
  server_.ScriptSequence(
      "/later.bin", {shortBody, shortBody, shortBody, shortBody, shortBody, Body("0123456789")});
  auto option =
      manager().Load(server_.Url("/later.bin"), WebRequestType::file, DownloadTo("later.bin"));
  // At a quarter of a second a frame, six seconds are 24 frames, well inside the frame limit of
  // RunUntil.
  ASSERT_TRUE(RunUntil([&] { return option->IsCompleted(); }, 0.25));
  EXPECT_EQ(server_.Hits("/later.bin"), 6);
  EXPECT_EQ(option->GetError(), std::nullopt);
}

TEST_F(SchedulerTest, StalledDownloadIsRestartedThenEndedAsFrozen) {
  FakeResponse stall;
  stall.body = std::string(4096, 's');
  stall.stallAfterBytes = 1000;
  server_.Script("/stall.bin", stall);
  auto param = DownloadTo("stall.bin");
  // One retry means two attempts in all, hence the two hits below.
  param->retryTime = 1;
  auto option = manager().Load(server_.Url("/stall.bin"), WebRequestType::file, param);
  ASSERT_TRUE(RunUntil([&] { return option->IsCompleted(); }, 0.5));
  EXPECT_EQ(server_.Hits("/stall.bin"), 2);
  EXPECT_EQ(option->Request()->State(), WebRequestState::error);
  // The number at the end equals the 1000 bytes the server sent before it stalled.
  EXPECT_EQ(option->Request()->Error, "request in freez.1000");
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "stall.bin"));
}

TEST_F(SchedulerTest, DownloadWithoutContentLengthFails) {
  FakeResponse chunked = Body(std::string(3000, 'c'));
  // Chunked framing announces no length. A file load has nothing to check its size against and
  // fails, although the server has the whole body to give.
  chunked.framing = FakeResponse::Framing::Chunked;
  server_.Script("/chunked.bin", chunked);
  auto param = DownloadTo("chunked.bin");
  param->retryTime = 0;
  auto option = manager().Load(server_.Url("/chunked.bin"), WebRequestType::file, param);
  ASSERT_TRUE(RunUntil([&] { return option->IsCompleted(); }));
  EXPECT_EQ(option->Request()->Error, "web request error: web request ContentLength error: 0");
}

TEST_F(SchedulerTest, FinallyFailedDownloadLeavesNothingInTheDownloadDirectory) {
  FakeResponse missing = Body("no such package");
  missing.status = 404;
  FakeResponse cutShort = Body(std::string(50, 'x'));
  cutShort.declaredLength = 100;
  server_.Script("/missing.zip", missing);
  server_.Script("/short.zip", cutShort);
  // Three ways to fail: the source file is not there, the server answers with an error page, or
  // the body ends early. The last two have bytes that could have been left on disk.
  const std::pair<const char*, std::string> cases[] = {
      {"missing built-in file", merolin::platform::FileUrl(dir_.path() / "assets" / "package.zip")},
      {"error status", server_.Url("/missing.zip")},
      {"short body", server_.Url("/short.zip")},
  };
  for (const auto& [name, url] : cases) {
    SCOPED_TRACE(name);
    // Each case gets its own directory, named after it, because the check at the end looks at the
    // directory as a whole.
    auto downloads = dir_.path() / name;
    std::filesystem::create_directories(downloads);
    auto param = std::make_shared<WebRequestExParam>();
    param->DownloadDir = downloads.string() + "/";
    param->FileName = "package.zip";
    param->retryTime = 0;
    auto option = manager().Load(url, WebRequestType::file, param);
    ASSERT_TRUE(RunUntil([&] { return option->IsCompleted(); }));
    EXPECT_EQ(option->Request()->State(), WebRequestState::error);
    // Empty means that neither the package nor a temporary file under any other name was left
    // behind.
    EXPECT_TRUE(std::filesystem::is_empty(downloads));
  }
}

TEST_F(SchedulerTest, BackgroundDownloadMovesToTheFileKindWhenLoadedInTheForeground) {
  auto gate = std::make_shared<merolin::testing::Gate>();
  merolin::testing::Gate::OpenOnExit guard{gate};
  server_.Handle("/block.bin", [gate](const RecordedRequest&) {
    gate->Wait();
    return Body("1234");
  });
  server_.Script("/bg.bin", Body("abcd"));
  // The one background slot is busy, so the second background load waits.
  auto busy = manager().Load(server_.Url("/block.bin"), WebRequestType::backGroundFile,
                             DownloadTo("block.bin"));
  auto background =
      manager().Load(server_.Url("/bg.bin"), WebRequestType::backGroundFile, DownloadTo("bg.bin"));
  ASSERT_TRUE(server_.WaitForHits("/block.bin", 1, std::chrono::seconds(5)));
  // Same URL and target as the waiting background load. That request changes its kind and can take
  // a file slot, so the foreground caller need not wait for the busy background one.
  auto foreground =
      manager().Load(server_.Url("/bg.bin"), WebRequestType::file, DownloadTo("bg.bin"));
  EXPECT_EQ(foreground->Request()->Type(), WebRequestType::file);
  ASSERT_TRUE(RunUntil([&] { return foreground->IsCompleted(); }));
  // Read without another frame: the earlier background caller is completed along with the
  // foreground one.
  EXPECT_TRUE(background->IsCompleted());
  // The gate still holds the background slot, so /bg.bin cannot have run there.
  EXPECT_FALSE(busy->IsCompleted());
  gate->Release(1);
  ASSERT_TRUE(RunUntil([&] { return busy->IsCompleted(); }));
}

TEST_F(SchedulerTest, HttpsIsVerifiedAgainstTheConfiguredAuthorities) {
  // The fixture has given the engine the fake server's CA certificate. The two servers differ in
  // whether their own certificate can be verified with it.
  FakeHttpServer trusted(FakeHttpServer::Tls::Trusted);
  FakeHttpServer untrusted(FakeHttpServer::Tls::Untrusted);
  trusted.Script("/t", Body("secure"));
  untrusted.Script("/t", Body("forged"));
  auto param = std::make_shared<WebRequestExParam>();
  param->retryTime = 0;
  auto good = manager().Load(trusted.Url("/t"), WebRequestType::text, param);
  auto bad = manager().Load(untrusted.Url("/t"), WebRequestType::text, param);
  ASSERT_TRUE(RunUntil([&] { return good->IsCompleted() && bad->IsCompleted(); }));
  EXPECT_EQ(Text(good), "secure");
  EXPECT_EQ(bad->Request()->State(), WebRequestState::error);
  // Verification fails during the handshake, before the request is sent, so the untrusted server
  // never sees the path or the headers.
  EXPECT_EQ(untrusted.Hits("/t"), 0);
}

TEST_F(SchedulerTest, LocalFilesAndImagesLoadThroughTheSameScheduler) {
  merolin::platform::Texture image(3, 2);
  // The marked pixel would land elsewhere if rows were flipped, at (0, 0), or if the axes were
  // swapped, at (1, 0).
  image.SetPixel(0, 1, {255, 0, 0, 255});
  auto png = image.EncodeToPNG();
  std::filesystem::create_directories(dir_.path() / "built in");
  // The space and the # both need escaping in a file URL; a bare # would begin a fragment and cut
  // the path short.
  auto file = dir_.path() / "built in" / "image #1.png";
  std::ofstream(file, std::ios::binary)
      .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
  server_.ServeFile("/image.png", file);
  auto remote = manager().Load(server_.Url("/image.png"), WebRequestType::texture);
  auto local = manager().Load(merolin::platform::FileUrl(file), WebRequestType::bytes);
  // A phone build names its built-in files by their bare path.
  auto bare = manager().Load(file.string(), WebRequestType::bytes);
  ASSERT_TRUE(RunUntil(
      [&] { return remote->IsCompleted() && local->IsCompleted() && bare->IsCompleted(); }));
  EXPECT_EQ(std::get<std::vector<std::uint8_t>>(bare->GetResult()), png);
  auto texture = std::get<std::shared_ptr<merolin::platform::Texture>>(remote->GetResult());
  ASSERT_NE(texture, nullptr);
  EXPECT_EQ(texture->width(), 3);
  EXPECT_EQ(texture->GetPixel(0, 1).r, 255);
  EXPECT_EQ(std::get<std::vector<std::uint8_t>>(local->GetResult()), png);
}

TEST_F(SchedulerTest, TwoHundredLoadsOfAHundredUrlsEachCompleteOnceWithinTheSlotLimits) {
  for (int i = 0; i < 100; ++i)
    server_.Script("/item" + std::to_string(i), Body(std::to_string(i)));
  std::vector<std::shared_ptr<WebAsyncOption>> options;
  // Owned jointly with the callbacks, so a callback that runs after an early return from the test
  // still has a valid counter.
  auto completions = std::make_shared<std::vector<int>>(200, 0);
  for (int i = 0; i < 200; ++i) {
    // i and i + 100 have the same parity, so both loads of a URL ask for the same kind and can
    // share a request: 7 and 107 both load /item7 as text.
    auto type = i % 2 ? WebRequestType::text : WebRequestType::texture;
    auto option = manager().Load(server_.Url("/item" + std::to_string(i % 100)), type);
    // Either callback adds to the same counter. The texture loads receive a body such as "8",
    // which is no image, and however that is reported, it must be reported once.
    option->onComplete = [completions, i](WebAsyncOption&) { ++(*completions)[i]; };
    option->onError = [completions, i](WebAsyncOption&) { ++(*completions)[i]; };
    options.push_back(option);
  }
  bool withinLimits = true;
  ASSERT_TRUE(RunUntil([&] {
    // Looked at before each frame. Once a limit has been exceeded the flag stays false, so a brief
    // excess is not forgotten by the end.
    withinLimits = withinLimits && manager().RunningSlots(WebRequestType::text) <= 10 &&
                   manager().RunningSlots(WebRequestType::texture) <= 5;
    return std::all_of(options.begin(), options.end(), [](auto& o) { return o->IsCompleted(); });
  }));
  EXPECT_TRUE(withinLimits);
  for (int count : *completions) EXPECT_EQ(count, 1);
  // Both loads of a URL were made before either ran: one transfer each.
  for (int i = 0; i < 100; ++i) EXPECT_EQ(server_.Hits("/item" + std::to_string(i)), 1) << i;
}

}  // namespace

namespace {

// Two seconds must add two ticks. If each reset left the earlier tick armed, three would be
// running and the count would grow by six.
TEST_F(SchedulerTest, ResettingTheTickLeavesOneTickPerSecond) {
  auto before = manager().TickCount();
  manager().ResetTickCallback();
  manager().ResetTickCallback();
  FrameAfter(1.0);
  FrameAfter(1.0);
  EXPECT_EQ(manager().TickCount(), before + 2);
}

}  // namespace
