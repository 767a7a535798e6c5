#pragma once

#include <memory>
#include <string>

#include "bridge/base_handler.h"
#include "bridge/base_method.h"
#include "framework/async/task.h"
#include "platform/image/texture.h"

namespace merolin::share {

struct NativeShareMethod : bridge::BaseMethod {
  std::string qrcodeUrl;
  MEROLIN_RECORD_EXTENDS(NativeShareMethod, bridge::BaseMethod, qrcodeUrl)
};

// Draws the page's QR code onto the built-in share picture and hands the
// result to the system share sheet; answers whether the user shared it.
class NativeShareHandler final : public bridge::BaseHandler {
 public:
  // The built-in picture, among the built-in files.
  static constexpr char kBackground[] = "Share/sharebg.png";
  // Where the QR code goes: its square's left edge, and its top edge counted
  // down from the picture's top.
  static constexpr int kQrLeft = 450;
  static constexpr int kQrTop = 886;
  static constexpr int kQrSide = 144;

  void HandleAsync(platform::WebViewObject* object, const std::string& msg) override;

  // The picture to share: the QR code (loaded from `url`) flattened and
  // drawn onto the built-in picture; null when that picture is missing.
  static std::shared_ptr<platform::Texture> SharePicture(
      std::shared_ptr<const platform::Texture> qr, const std::string& url);
  // A copy of `tex` with `image`, scaled to sizeX x sizeY, pasted over it
  // (no blending) at `offsetx` from the left and `offsetY` from the top to the
  // square's top edge. Null when an input is missing.
  static std::shared_ptr<platform::Texture> TextureComposer(
      const std::shared_ptr<const platform::Texture>& tex,
      const std::shared_ptr<const platform::Texture>& image, int offsetx, int offsetY, int sizeX,
      int sizeY);
  // Scales `source` in place with bilinear filtering; samples beyond the
  // edges repeat the edge pixels.
  static void Bilinear(platform::Texture& source, int newWidth, int newHeight);

 private:
  static ravix::Task<void> Share(platform::WebViewObject* object, std::string msg);
};

}  // namespace merolin::share
