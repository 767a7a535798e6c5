#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/audio/lip_sync.h"

namespace merolin::speech {

// Sends the mouth shapes to the page instead of a face mesh: each frame the
// weights, scaled by the loudness, as one message for the callback.
class SubLipSyncBlendShape final : public platform::LipSyncBlendShape {
 public:
  using BlendshapeCallBack = std::function<void(const std::string&)>;

  void OnApplyBlendShapes() override;

  BlendshapeCallBack blendshapeCallBack;
};

// The six mouth shapes the page animates, in the order it reads them.
std::vector<platform::BlendShapeInfo> MouthShapes();
// The shapes as JSON text, written once more as a JSON string: the argument
// of a script call as it stands.
std::string MouthMessage(const std::vector<platform::BlendShapeInfo>& shapes);

}  // namespace merolin::speech
