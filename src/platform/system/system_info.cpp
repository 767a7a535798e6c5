/*
 * Supplies the app version and a device id that stays the same between starts.
 * DeviceUniqueIdentifier takes a key from ReadMachineId, which prefers the system's machine id and
 * falls back to a random one kept on disk, and passes it through DeriveDeviceId. The fallback is
 * hashed as well, so the kept file does not hold the id that callers see.
 */
#include "platform/system/system_info.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <stdexcept>

#include "merolin/version.h"
#include "platform/atomic_file.h"
#include "platform/log/app_log.h"
#include "platform/paths.h"

namespace merolin::platform {
namespace {

namespace fs = std::filesystem;

// Input to the HMAC: changing it changes the id of every device.
constexpr std::string_view kAppId = "merolin";
// Length of both the random and the derived ids; 16 bytes make 32 hex characters.
constexpr std::size_t kIdBytes = 16;

// High half of each byte first, so 0x3f becomes "3f".
std::string Hex(const unsigned char* bytes, std::size_t count) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(count * 2);
  for (std::size_t i = 0; i < count; ++i) {
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 0x0f];
  }
  return out;
}

std::string Trimmed(std::string text) {
  auto isSpace = [](unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  // The base of the reverse iterator lies just past the last non-blank. For all-blank text it
  // equals begin(), so the result is empty.
  auto end = std::find_if_not(text.rbegin(), text.rend(), isSpace).base();
  auto begin = std::find_if_not(text.begin(), end, isSpace);
  return std::string(begin, end);
}

std::string ReadFirstLine(const fs::path& file) {
  std::ifstream in(file);
  std::string line;
  if (in) std::getline(in, line);
  return Trimmed(std::move(line));
}

// Accepts just what Hex produces; a cut or uppercase id counts as damaged and is replaced.
bool IsIdHex(std::string_view text) {
  return text.size() == kIdBytes * 2 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

std::string RandomId() {
  std::array<unsigned char, kIdBytes> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1)
    throw std::runtime_error("SystemInfo: the random generator failed");
  return Hex(bytes.data(), bytes.size());
}

// Never a half id, which the next start would read as a different device.
void Save(const fs::path& file, const std::string& id) {
  fs::create_directories(file.parent_path());
  // The newline is trimmed off again by ReadFirstLine before IsIdHex checks the length.
  WriteFileAtomically(file, id + "\n");
}

}  // namespace

std::string SystemInfo::AppVersion() { return MEROLIN_VERSION; }

std::string SystemInfo::DeviceUniqueIdentifier() {
  // Initialised once even when threads race; if the lambda throws, the next call tries again.
  static const std::string id = [] {
    auto machineId = ReadMachineId({"/etc/machine-id", "/var/lib/dbus/machine-id"},
                                   Paths::PersistentDataPath() / "device-id");
    return DeriveDeviceId(machineId, kAppId);
  }();
  return id;
}

std::string DeriveDeviceId(std::string_view machineId, std::string_view appId) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int size = 0;
  // OpenSSL wants non-null pointers even for empty input.
  const char* key = machineId.empty() ? "" : machineId.data();
  const char* data = appId.empty() ? "" : appId.data();
  if (!HMAC(EVP_sha256(), key, static_cast<int>(machineId.size()),
            reinterpret_cast<const unsigned char*>(data), appId.size(), digest.data(), &size) ||
      size < kIdBytes)
    throw std::runtime_error("SystemInfo: HMAC-SHA256 failed");
  // SHA-256 yields 32 bytes, of which the first 16 are kept.
  return Hex(digest.data(), kIdBytes);
}

std::string ReadMachineId(const std::vector<fs::path>& candidates, const fs::path& fallbackFile) {
  for (const auto& candidate : candidates) {
    auto id = ReadFirstLine(candidate);
    // systemd writes "uninitialized" until the first boot completes.
    if (!id.empty() && id != "uninitialized") return id;
  }
  // Stricter than for the candidates, where any other non-empty line is accepted as it stands.
  if (auto kept = ReadFirstLine(fallbackFile); IsIdHex(kept)) return kept;
  auto made = RandomId();
  try {
    Save(fallbackFile, made);
  } catch (const std::exception& error) {
    // The id still holds for this process; the next start makes another.
    AppLog::Warning("SystemInfo: cannot keep the device id: " + std::string(error.what()));
  }
  return made;
}

}  // namespace merolin::platform
