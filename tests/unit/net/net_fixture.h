#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "fakes/http_server.h"
#include "net/web_request_manager.h"
#include "platform/net/http_engine.h"
#include "support/runtime_fixture.h"
#include "support/scoped_temp_dir.h"

namespace merolin::testing {

// Holds server handlers until the test lets them answer. Shared with the
// handlers, and opened for good when the test's guard goes away, so a failing
// test never leaves a connection thread waiting.
class Gate {
 public:
  void Wait() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return permits_ > 0; });
    --permits_;
  }
  void Release(int permits) {
    {
      std::lock_guard lock(mutex_);
      permits_ += permits;
    }
    changed_.notify_all();
  }

  struct OpenOnExit {
    std::shared_ptr<Gate> gate;
    ~OpenOnExit() { gate->Release(1 << 20); }
  };

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int permits_ = 0;
};

// The scheduler on a manual clock against a loopback server. Transfers run
// in real time; the scheduler's seconds (restarts, ticks, retry passes) only
// pass when a test advances the clock.
class NetTest : public RuntimeTest {
 protected:
  NetTest() {
    // The tick was armed on an earlier clock; re-arm it on this test's.
    ravix::WebRequestManager::instance().ResetTickCallback();
    platform::HttpEngine::Instance().SetCaBundle(FakeHttpServer::CaCertificate());
  }

  ravix::WebRequestManager& manager() { return ravix::WebRequestManager::instance(); }

  // Runs frames, advancing the clock by `step` before each, until `done`.
  bool RunUntil(const std::function<bool()>& done, double step = 0, int maxFrames = 4000) {
    for (int i = 0; i < maxFrames; ++i) {
      if (done()) return true;
      if (step > 0) Advance(step);
      Frame();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return done();
  }

  // Frames for a little real time, the clock standing still.
  void Settle(int frames = 60) {
    for (int i = 0; i < frames; ++i) {
      Frame();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  std::shared_ptr<ravix::WebRequestExParam> DownloadTo(std::string fileName) {
    auto param = std::make_shared<ravix::WebRequestExParam>();
    param->DownloadDir = dir_.path().string() + "/";
    param->FileName = std::move(fileName);
    return param;
  }

  ScopedTempDir dir_{"net"};
  FakeHttpServer server_;
};

}  // namespace merolin::testing
