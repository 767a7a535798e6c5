#pragma once

namespace merolin::services {

// One-click phone login; warmed up once start-up has finished.
class IOneKeyLoginService {
 public:
  virtual ~IOneKeyLoginService() = default;
  virtual void Warmup() = 0;
};

}  // namespace merolin::services
