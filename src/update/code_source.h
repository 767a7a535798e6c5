#pragma once

#include <string>

#include "net/web_request_types.h"

namespace merolin::update {

// Code (the manifest that names a package, and the package) is only taken from
// addresses that cannot be tampered with on the way: https; plain http to a
// loopback host; file: inside the built-in files directory, without climbing
// out of it. An address with user info is refused whatever its scheme: it can
// make a reader take the user name for the host. Throws std::runtime_error
// with `what` + " must be an https address: " + `url` otherwise.
void RequireTrustedSource(const std::string& url, const char* what);

// What a load of code sets on its options so that a redirect cannot take it
// where RequireTrustedSource would not let it start: only redirects to https,
// or to loopback http from a loopback http address, are followed; any other
// fails the load at once with "refused redirect to " + the target.
void UseCodeRedirectPolicy(ravix::WebRequestExParam& param);

}  // namespace merolin::update
