#include "speech/sub_lip_sync_blend_shape.h"

#include <algorithm>

#include "bridge/answers.h"
#include "bridge/json_record.h"

namespace merolin::speech {
namespace {

struct MouthShape {
  std::string phoneme;
  std::int32_t index;
  float maxWeight;
  float weight;
  float weightVelocity;
  MEROLIN_RECORD(MouthShape, phoneme, index, maxWeight, weight, weightVelocity)
};

}  // namespace

std::vector<platform::BlendShapeInfo> MouthShapes() {
  std::vector<platform::BlendShapeInfo> shapes;
  for (auto [phoneme, index] :
       {std::pair{"A", 6}, {"I", 7}, {"U", 8}, {"E", 9}, {"O", 10}, {"N", -1}}) {
    shapes.push_back({phoneme, index, 1, 0, 0});
  }
  return shapes;
}

std::string MouthMessage(const std::vector<platform::BlendShapeInfo>& shapes) {
  std::vector<MouthShape> records;
  records.reserve(shapes.size());
  for (const auto& shape : shapes) {
    records.push_back(
        {shape.phoneme, shape.index, shape.maxWeight, shape.weight, shape.weightVelocity});
  }
  return bridge::JsonStringLiteral(bridge::WriteJson(records));
}

void SubLipSyncBlendShape::OnApplyBlendShapes() {
  LipSyncBlendShape::OnApplyBlendShapes();
  // The scaled weight is where the next frame's easing starts from.
  for (auto& shape : blendShapes) {
    shape.weight = std::clamp(shape.weight * shape.maxWeight * volume, 0.0f, 1.0f);
  }
  if (blendshapeCallBack) blendshapeCallBack(MouthMessage(blendShapes));
}

}  // namespace merolin::speech
