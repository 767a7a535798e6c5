#pragma once

#include <string>
#include <string_view>

namespace merolin::bridge {

// What the page may make the shell do with an address it hands over. The
// shell's own fetches and the desktop's handlers run with rights the page
// does not have, so an address from the page is held to these rules first.
class PageAddress {
 public:
  // The address the front-end was opened from, known once the app has
  // started; its origin joins the fetchable ones. Replaces the previous one.
  static void SetContentAddress(std::string address);

  // https, loopback http, or the content address's origin.
  static bool MayFetch(std::string_view url);
  // http, https and mailto only.
  static bool MayOpen(std::string_view url);
};

}  // namespace merolin::bridge
