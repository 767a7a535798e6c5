// merolin-devservices: stand-ins for the services the player talks to, all on
// one loopback HTTP server, so the player runs with no network at all.
//
//   merolin-devservices [--port N] [--package FILE --hash H]... [--manifest FILE]
//                       [--in-review]
//                       [--signing-key FILE] [--synthesis-port N]
//                       [--synthesis-plain] [--synthesis-dump DIR]
//                       [--synthesis-token T] [--recognition-port N]
//                       [--recognition-plain] [--recognition-dump DIR]
//                       [--recognition-vanish-after MS]
//                       [--recognition-secret-id I --recognition-secret-key K]
//                       [--package-reset-after BYTES | --package-stall-after BYTES]
//                       [--synthesis-faults LIST]
//
// Once it listens it prints four lines, "devservices: http://127.0.0.1:PORT",
// "devservices: synthesis wss://127.0.0.1:PORT",
// "devservices: recognition wss://127.0.0.1:PORT" and "devservices: ca FILE"
// (the certificate authority the speech services' certificates come from),
// logs each request on stderr, and runs until stdin ends or
// SIGINT/SIGTERM arrives. Exits 2 on a bad command line, a missing package or
// key, or a port in use.

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fakes/dev_recognition.h"
#include "fakes/dev_storage.h"
#include "fakes/dev_synthesis.h"
#include "fakes/http_server.h"
#include "fakes/loopback_server.h"
#include "fakes/tls_material.h"
#include "fakes/websocket_server.h"

namespace {

namespace fs = std::filesystem;
using merolin::testing::DevRecognitionOptions;
using merolin::testing::DevStorage;
using merolin::testing::DevSynthesisOptions;
using merolin::testing::FakeHttpServer;
using merolin::testing::FakeResponse;
using merolin::testing::FakeWebSocketServer;
using merolin::testing::RecordedRequest;
using merolin::testing::UniqueFd;

constexpr int kExitRefused = 2;
constexpr const char* kUsage =
    "usage: merolin-devservices [--port N] [--package FILE --hash H]... [--manifest FILE]\n"
    "                           [--in-review]\n"
    "                           [--signing-key FILE] [--synthesis-port N]\n"
    "                           [--synthesis-plain] [--synthesis-dump DIR]\n"
    "                           [--synthesis-token T] [--recognition-port N]\n"
    "                           [--recognition-plain] [--recognition-dump DIR]\n"
    "                           [--recognition-vanish-after MS]\n"
    "                           [--recognition-secret-id I --recognition-secret-key K]\n"
    "                           [--package-reset-after BYTES | --package-stall-after BYTES]\n"
    "                           [--synthesis-faults LIST]\n"
    "  --port N                 listen on 127.0.0.1:N (default 0: the OS picks)\n"
    "  --package FILE --hash H  list FILE in the manifest as package H; the last\n"
    "                           given is listed first, as the newest\n"
    "  --manifest FILE          answer the manifest with FILE as it is (a packer's);\n"
    "                           the --package files are still served\n"
    "  --in-review              the store-review query answers true\n"
    "  --signing-key FILE       the upload-signing service's RSA private key (DER);\n"
    "                           default: the build's demo key\n"
    "  --synthesis-port N       the speech-synthesis service's port (default 0)\n"
    "  --synthesis-plain        serve it over ws:// instead of wss://\n"
    "  --synthesis-dump DIR     keep each utterance's audio as sent in DIR/<reqid>.pcm\n"
    "  --synthesis-token T      the access token it lets in (default: the demo page's)\n"
    "  --recognition-port N     the speech-recognition service's port (default 0)\n"
    "  --recognition-plain      serve it over ws:// instead of wss://\n"
    "  --recognition-dump DIR   keep each connection's audio as received in\n"
    "                           DIR/<voice_id>.pcm, its arrival times in .arrivals\n"
    "  --recognition-vanish-after MS\n"
    "                           cut every recognition connection after MS ms of audio\n"
    "  --recognition-secret-id I, --recognition-secret-key K\n"
    "                           the account it lets in (default: the demo page's)\n"
    "  --package-reset-after BYTES\n"
    "                           every package download is reset after BYTES bytes of body\n"
    "  --package-stall-after BYTES\n"
    "                           every package download stops after BYTES bytes of body,\n"
    "                           the connection held open\n"
    "  --synthesis-faults LIST  the n-th synthesis request meets the n-th fault of LIST\n"
    "                           (comma-separated; close@F, cut@F or stall@F after F audio\n"
    "                           frames, or F% of them; - for none); those past the list\n"
    "                           meet none\n";

// Filled in three steps by ParseArguments: --package adds an entry with the file alone, the --hash
// after it fills in the hash, and the size is measured once the whole command line has been read.
// An empty hash marks an entry that still waits for its --hash.
struct Package {
  fs::path file{};
  std::string hash{};
  std::uintmax_t size = 0;
};

// The whole command line; each peer reads the part that concerns it.
struct Options {
  std::uint16_t port = 0;
  std::vector<Package> packages;  // in the order given
  fs::path manifest{};            // served instead of listing the packages
  bool inReview = false;
  fs::path signingKey = MEROLIN_DEMO_SIGNING_KEY;
  std::string signingKeyDer{};  // read from signingKey
  std::uint16_t synthesisPort = 0;
  bool synthesisPlain = false;
  fs::path synthesisDump{};
  // The demo page's credentials, unless a test brings its own.
  std::string synthesisToken = "merolin-dev-token";
  std::uint16_t recognitionPort = 0;
  bool recognitionPlain = false;
  fs::path recognitionDump{};
  std::optional<int> recognitionVanishAfterMs{};
  std::string recognitionSecretId = "merolin-dev-secret-id";
  std::string recognitionSecretKey = "merolin-dev-secret-key";
  // A package download cut (reset) or stalled after this many body bytes.
  enum class PackageFault { None, Reset, Stall } packageFault = PackageFault::None;
  // Has a meaning only while packageFault is not None; 0 is a valid count and puts the fault ahead
  // of the first body byte.
  std::size_t packageFaultAfter = 0;
  std::vector<merolin::testing::SynthesisFault> synthesisFaults{};
};

FakeResponse Json(const nlohmann::json& body) {
  return {.headers = {{"Content-Type", "application/json"}}, .body = body.dump()};
}

// Besides its direct use it is handed to the object store and both speech services as their log
// callback. Each call writes one whole line with a single fprintf, which keeps lines from
// different threads from mixing, since stdio locks the stream for the call.
void Log(const std::string& line) { std::fprintf(stderr, "devservices: %s\n", line.c_str()); }

// A peer stands in for one remote service by mounting its routes on the
// shared server.
using Peer = void (*)(FakeHttpServer& server, const Options& options);

// The network check's ping address.
void NetworkCheck(FakeHttpServer& server, const Options&) {
  server.Script("/ping", {.body = "pong\n"});
}

// A package whose every download breaks off after `options.packageFaultAfter`
// bytes of body; read per request, like a served file.
void ServeBrokenPackage(FakeHttpServer& server, const std::string& path, const fs::path& file,
                        const Options& options) {
  // The path of the file is copied into the handler, but the options are held by reference, so
  // they must outlive the server. They do: main owns them, and the server is destroyed before Run
  // returns.
  server.Handle(path, [file, &options](const RecordedRequest&) {
    std::ifstream in(file, std::ios::binary);
    // The whole file goes into the body even when just a part of it will leave. The conditional
    // below yields an lvalue, so one assignment sets either the reset or the stall limit and
    // leaves the other at its default.
    FakeResponse response{.headers = {{"Content-Type", "application/octet-stream"}},
                          .body = std::string(std::istreambuf_iterator<char>(in), {})};
    (options.packageFault == Options::PackageFault::Reset ? response.resetAfterBytes
                                                          : response.stallAfterBytes) =
        options.packageFaultAfter;
    // With --package-reset-after 100 and a 5000-byte a.zip this logs "reset of a.zip after 100 of
    // 5000 bytes". It is written before the response leaves, so the line tells of the fault
    // planned, not of bytes delivered.
    Log(std::string(options.packageFault == Options::PackageFault::Reset ? "reset" : "stall") +
        " of " + file.filename().string() + " after " + std::to_string(options.packageFaultAfter) +
        " of " + std::to_string(response.body.size()) + " bytes");
    return response;
  });
}

// The content update installs the manifest's first package when its hash
// differs from the installed one.
void ContentUpdate(FakeHttpServer& server, const Options& options) {
  auto versions = nlohmann::json::array();
  // Walks backwards so that the last package given comes first: --package a --hash 1 --package b
  // --hash 2 lists 2 and then 1. The updater looks at the first entry, so the order decides what
  // it installs.
  for (auto package = options.packages.rbegin(); package != options.packages.rend(); ++package) {
    const std::string path = "/packages/" + package->hash + ".zip";
    if (options.packageFault == Options::PackageFault::None) {
      server.ServeFile(path, package->file);
    } else {
      ServeBrokenPackage(server, path, package->file, options);
    }
    // server.Url gives an absolute address with the port in use, which is why the server has to
    // exist before this peer runs: with --port 0 the number is not known earlier.
    versions.push_back(nlohmann::json::object(
        {{"hash", package->hash}, {"size", package->size}, {"url", server.Url(path)}}));
  }
  // The given manifest replaces the listing built above, but the loop has already mounted the
  // packages, so its entries can point at them.
  if (!options.manifest.empty()) {
    server.ServeFile("/manifest.json", options.manifest);
    return;
  }
  server.Script("/manifest.json", Json(nlohmann::json::object({{"versions", versions}})));
}

// The store-review query the shell makes on iOS.
void StoreReview(FakeHttpServer& server, const Options& options) {
  server.Script("/api/versions/auditStatus",
                Json(nlohmann::json::object({{"data", options.inReview}})));
}

constexpr Peer kPeers[] = {NetworkCheck, ContentUpdate, StoreReview};

// Accepts plain decimal digits and nothing else. from_chars takes no sign or leading space for an
// unsigned type and stops at the first foreign character, so "12k" fails the end check; a number
// too large for size_t fails through the error code.
std::optional<std::size_t> ParseSize(std::string_view text) {
  std::size_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// "close@3,-,stall@0": one fault per request, in order.
std::optional<std::vector<merolin::testing::SynthesisFault>> ParseSynthesisFaults(
    std::string_view list) {
  using Fault = merolin::testing::SynthesisFault;
  constexpr std::pair<std::string_view, Fault::Kind> kKinds[] = {
      {"close", Fault::Kind::Close}, {"cut", Fault::Kind::Cut}, {"stall", Fault::Kind::Stall}};
  std::vector<Fault> faults;
  // Each round takes the item before the next comma. "close@3,-,stall@0" gives a close after 3
  // frames, no fault, and a stall before the first frame. An empty item has no '@' and is refused,
  // so an empty list or a trailing comma fails the whole option.
  for (;;) {
    const auto comma = list.find(',');
    const std::string_view item = list.substr(0, comma);
    const auto at = item.find('@');
    if (item == "-") {
      faults.emplace_back();
    } else if (at == std::string_view::npos) {
      return std::nullopt;
    } else {
      auto kind = std::find_if(std::begin(kKinds), std::end(kKinds), [&](const auto& named) {
        return named.first == item.substr(0, at);
      });
      std::string_view after = item.substr(at + 1);
      // For "stall@50%" the text after the '@' is "50%": the sign is noted and dropped, and 50
      // goes to ParseSize. A lone "%" leaves an empty text, which ParseSize refuses.
      const bool percent = after.ends_with('%');
      if (percent) after.remove_suffix(1);
      auto count = ParseSize(after);
      // The kind is tested here before it is dereferenced below. A share above 100 is refused,
      // while a frame count has no upper limit of its own.
      if (kind == std::end(kKinds) || !count || (percent && *count > 100)) return std::nullopt;
      faults.push_back({kind->second, *count, percent});
    }
    if (comma == std::string_view::npos) return faults;
    list.remove_prefix(comma + 1);
  }
}

// The hash becomes part of a path, so it must need no escaping there.
bool IsPlainHash(std::string_view hash) {
  return !hash.empty() && hash.find_first_not_of(
                              "abcdefghijklmnopqrstuvwxyz"
                              "ABCDEFGHIJKLMNOPQRSTUVWXYZ"
                              "0123456789._-") == std::string_view::npos;
}

// Works like ParseSize with a 16-bit range: 65535 passes, 65536 comes back out of range and is
// refused. The vanish time in milliseconds is read with it too, which caps that at about 65
// seconds.
std::optional<std::uint16_t> ParseUint16(std::string_view text) {
  std::uint16_t port = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return port;
}

// Ties an option's name to the field it sets. An option of one of the three kinds below needs just
// a table row and a usage line; ParseArguments handles it through Find.
template <class Member>
using Named = std::pair<std::string_view, Member Options::*>;
constexpr Named<bool> kFlags[] = {{"--in-review", &Options::inReview},
                                  {"--synthesis-plain", &Options::synthesisPlain},
                                  {"--recognition-plain", &Options::recognitionPlain}};
constexpr Named<std::string> kTexts[] = {
    {"--synthesis-token", &Options::synthesisToken},
    {"--recognition-secret-id", &Options::recognitionSecretId},
    {"--recognition-secret-key", &Options::recognitionSecretKey}};
constexpr Named<std::uint16_t> kPorts[] = {{"--port", &Options::port},
                                           {"--synthesis-port", &Options::synthesisPort},
                                           {"--recognition-port", &Options::recognitionPort}};

// Gives a null member pointer for an unknown name, which tests as false. The array size is deduced
// from the table, so a row can be added without touching a count.
template <class Member, std::size_t kCount>
Member Options::*Find(const Named<Member> (&named)[kCount], std::string_view arg) {
  for (const auto& [name, member] : named) {
    if (name == arg) return member;
  }
  return nullptr;
}

// Empty when the command line is usable, else what is wrong with it.
std::string ParseArguments(std::span<char*> args, Options& options) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string arg = args[i];
    // Flags are settled before the code below looks for a value; otherwise a flag would swallow
    // the argument after it.
    if (auto flag = Find(kFlags, arg)) {
      options.*flag = true;
      continue;
    }
    auto portOption = Find(kPorts, arg);
    auto textOption = Find(kTexts, arg);
    // Known names are checked before the value, so a misspelt last argument is reported as unknown
    // rather than as lacking a value. An option added to the chain below has to be listed here as
    // well, and one listed here but not handled there would be taken for --hash.
    if (!portOption && !textOption && arg != "--package" && arg != "--hash" &&
        arg != "--signing-key" && arg != "--synthesis-dump" && arg != "--recognition-dump" &&
        arg != "--recognition-vanish-after" && arg != "--package-reset-after" &&
        arg != "--package-stall-after" && arg != "--synthesis-faults" && arg != "--manifest")
      return "unknown argument '" + arg + "'";
    if (i + 1 == args.size()) return arg + " needs a value";
    const std::string value = args[++i];
    if (portOption) {
      auto port = ParseUint16(value);
      if (!port) return arg + " takes a number from 0 to 65535, not '" + value + "'";
      options.*portOption = *port;
    } else if (textOption) {
      options.*textOption = value;
    } else if (arg == "--synthesis-dump" || arg == "--recognition-dump") {
      if (!fs::is_directory(value)) return arg + " " + value + " is not a directory";
      (arg == "--synthesis-dump" ? options.synthesisDump : options.recognitionDump) = value;
    } else if (arg == "--recognition-vanish-after") {
      auto ms = ParseUint16(value);
      if (!ms || *ms == 0) return arg + " takes a number of milliseconds, not '" + value + "'";
      options.recognitionVanishAfterMs = *ms;
    } else if (arg == "--package-reset-after" || arg == "--package-stall-after") {
      auto bytes = ParseSize(value);
      if (!bytes) return arg + " takes a number of bytes, not '" + value + "'";
      // Any second fault option is refused, the same one repeated included, because there is one
      // fault kind and one byte count for all packages.
      if (options.packageFault != Options::PackageFault::None)
        return "only one of --package-reset-after and --package-stall-after";
      options.packageFault = arg == "--package-reset-after" ? Options::PackageFault::Reset
                                                            : Options::PackageFault::Stall;
      options.packageFaultAfter = *bytes;
    } else if (arg == "--synthesis-faults") {
      auto faults = ParseSynthesisFaults(value);
      if (!faults) return arg + " takes a list like close@3,-,cut@0,stall@50%, not '" + value + "'";
      options.synthesisFaults = std::move(*faults);
    } else if (arg == "--signing-key") {
      options.signingKey = value;
    } else if (arg == "--manifest") {
      if (!fs::is_regular_file(value)) return "manifest " + value + " is not a file";
      options.manifest = value;
    } else if (arg == "--package") {
      options.packages.push_back({.file = value});
    } else if (options.packages.empty() || !options.packages.back().hash.empty()) {
      // By elimination the option here is --hash. It is refused with no package before it and also
      // when the last package already has one, as in --package a --hash 1 --hash 2.
      return "--hash " + value + " does not follow a --package";
    } else if (!IsPlainHash(value)) {
      return "hash '" + value + "' may hold only letters, digits, '.', '_' and '-'";
    } else {
      options.packages.back().hash = value;
    }
  }
  // The views point into the packages' own strings. That holds because the vector no longer grows
  // here; adding a package during this loop could move the strings.
  std::set<std::string_view> hashes;
  for (auto& package : options.packages) {
    if (package.hash.empty()) return "--package " + package.file.string() + " needs a --hash";
    if (!hashes.insert(package.hash).second) return "hash " + package.hash + " is given twice";
    std::error_code error;
    package.size = fs::file_size(package.file, error);
    if (error) return "package " + package.file.string() + ": " + error.message();
  }
  std::ifstream key(options.signingKey, std::ios::binary);
  options.signingKeyDer.assign(std::istreambuf_iterator<char>(key), {});
  // A file that did not open leaves the stream failed. Reading through stream-buffer iterators
  // does not set the stream's state at the end, so a good read still tests true; an empty file is
  // caught by the second check.
  if (!key || options.signingKeyDer.empty()) {
    return "signing key " + options.signingKey.string() + " cannot be read";
  }
  return {};
}

// Blocks until stdin ends or a stop signal arrives; says which.
std::string WaitForStop(int signals) {
  pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {signals, POLLIN, 0}};
  for (;;) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return std::string("poll: ") + std::strerror(errno);
    }
    // The signal is looked at first, so when both are ready the signal is the reason reported.
    if (fds[1].revents) {
      signalfd_siginfo info{};
      if (::read(signals, &info, sizeof info) != sizeof info) return "a stop signal";
      return info.ssi_signo == SIGINT ? "SIGINT" : "SIGTERM";
    }
    if (fds[0].revents) {
      // What arrives on stdin is thrown away, but it has to be read: unread bytes would make poll
      // return at once each time and the loop would spin.
      char scratch[4096];
      ssize_t got = ::read(STDIN_FILENO, scratch, sizeof scratch);
      // A read of 0 bytes is the end, and a hard error counts as one too; EINTR and EAGAIN go back
      // to poll.
      if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN)) return "end of input";
    }
  }
}

// A speech service's server on 127.0.0.1:`port`; false, said on stderr, when
// the port is taken.
bool Listen(std::optional<FakeWebSocketServer>& server, bool plain, std::uint16_t port) {
  try {
    server.emplace(plain ? FakeWebSocketServer::Tls::Off : FakeWebSocketServer::Tls::Trusted, port);
    return true;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "merolin-devservices: cannot listen on 127.0.0.1:%u: %s\n",
                 static_cast<unsigned>(port), error.what());
    return false;
  }
}

int Run(const Options& options) {
  // Taken before any server thread exists, so every thread inherits the mask
  // and both signals wait for the signalfd. An ignored signal (a shell's
  // background job) would never arrive there, hence the reset.
  sigset_t stops;
  sigemptyset(&stops);
  sigaddset(&stops, SIGINT);
  sigaddset(&stops, SIGTERM);
  ::signal(SIGINT, SIG_DFL);
  ::signal(SIGTERM, SIG_DFL);
  pthread_sigmask(SIG_BLOCK, &stops, nullptr);
  // A stop signal that arrives during the setup below stays pending and is read in WaitForStop, so
  // it still ends the program in the usual way instead of being lost.
  UniqueFd signals(::signalfd(-1, &stops, SFD_CLOEXEC));
  if (!signals.valid()) {
    std::fprintf(stderr, "merolin-devservices: signalfd: %s\n", std::strerror(errno));
    return kExitRefused;
  }

  // Declared first, so it outlives the server whose threads call it.
  std::optional<DevStorage> storage;
  // Optionals let the servers be built inside a try block yet live until Run returns. Locals go in
  // reverse order: the speech servers first, then this one, then the storage its handlers use.
  std::optional<FakeHttpServer> server;
  std::optional<FakeWebSocketServer> synthesis, recognition;
  try {
    server.emplace(FakeHttpServer::Tls::Off, options.port);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "merolin-devservices: cannot listen: %s\n", error.what());
    return kExitRefused;
  }
  if (!Listen(synthesis, options.synthesisPlain, options.synthesisPort) ||
      !Listen(recognition, options.recognitionPlain, options.recognitionPort))
    return kExitRefused;
  server->Observe([](const RecordedRequest& request) {
    std::fprintf(stderr, "devservices: %s %s\n", request.method.c_str(), request.target.c_str());
  });
  for (Peer peer : kPeers) peer(*server, options);
  // The upload-signing service and the object store share what was issued.
  storage.emplace(*server, merolin::testing::DevStorageOptions{
                               .signingKeyDer = options.signingKeyDer, .log = Log});

  merolin::testing::ServeSynthesis(*synthesis,
                                   DevSynthesisOptions{.token = options.synthesisToken,
                                                       .dumpDir = options.synthesisDump,
                                                       .faults = options.synthesisFaults,
                                                       .log = Log});
  merolin::testing::ServeRecognition(
      *recognition, DevRecognitionOptions{.secretId = options.recognitionSecretId,
                                          .secretKey = options.recognitionSecretKey,
                                          .vanishAfterMs = options.recognitionVanishAfterMs,
                                          .dumpDir = options.recognitionDump,
                                          .log = Log});

  // Printed last, when all routes and services are in place, so a parent process that waits for
  // these lines can connect straight away.
  std::printf(
      "devservices: %s\ndevservices: synthesis %s\ndevservices: recognition %s\n"
      "devservices: ca %s\n",
      server->BaseUrl().c_str(), synthesis->Url("").c_str(), recognition->Url("").c_str(),
      merolin::testing::TestCaCertificate().c_str());
  // Stdout is fully buffered when it is a pipe. Without the flush the lines would sit in the
  // buffer while WaitForStop blocks, and a parent waiting for them would hang.
  std::fflush(stdout);
  std::string reason = WaitForStop(signals.get());
  std::fprintf(stderr, "devservices: stopping on %s\n", reason.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::span<char*> args(argv + 1, static_cast<std::size_t>(argc - 1));
  // --help counts when it is the sole argument; next to others it reaches ParseArguments and is
  // refused as unknown.
  if (args.size() == 1 && std::string_view(args[0]) == "--help") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  Options options;
  if (std::string error = ParseArguments(args, options); !error.empty()) {
    std::fprintf(stderr, "merolin-devservices: %s (--help for usage)\n", error.c_str());
    return kExitRefused;
  }
  return Run(options);
}
