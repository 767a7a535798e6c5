#include "update/config_text.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace merolin::update {

std::optional<ConfigText> ConfigText::Read(std::string_view text) {
  try {
    return bridge::ParseRecord<ConfigText>(text);
  } catch (const bridge::JsonError&) {
    return std::nullopt;
  }
}

std::string ConfigText::ToJson() const { return bridge::WriteJson(*this); }

void ConfigText::Save(const std::filesystem::path& persistentDataPath,
                      const std::string& configPath) const {
  WriteFileAtomically(persistentDataPath / configPath, ToJson());
}

void WriteFileAtomically(const std::filesystem::path& file, std::string_view text) {
  auto fail = [&](const char* what) {
    throw std::runtime_error(std::string(what) + " " + file.string() + ": " + std::strerror(errno));
  };
  auto temp = file;
  temp += ".tmp" + std::to_string(::getpid());
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) fail("cannot create");
  const char* data = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    ssize_t written = ::write(fd, data, left);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      ::close(fd);
      ::unlink(temp.c_str());
      fail("cannot write");
    }
    data += written;
    left -= static_cast<std::size_t>(written);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    ::unlink(temp.c_str());
    fail("cannot flush");
  }
  if (::rename(temp.c_str(), file.c_str()) != 0) {
    ::unlink(temp.c_str());
    fail("cannot replace");
  }
  // The rename itself is durable once the directory is flushed too.
  int dir = ::open(file.parent_path().empty() ? "." : file.parent_path().c_str(),
                   O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
}

std::optional<ConfigText>& GlobalSettings::config() {
  static std::optional<ConfigText> inForce;
  return inForce;
}

}  // namespace merolin::update
