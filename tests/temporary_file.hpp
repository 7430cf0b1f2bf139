// A file of a test's own under /tmp, removed when it goes out of scope, a
// failed assertion's early return included.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <string_view>
#include <system_error>

namespace testing_support {

class TemporaryFile {
 public:
  // /tmp/orvane-STEM-XXXXXX, made unique by mkstemp, holding `content`.
  // Throws std::system_error where the file cannot be made or written.
  explicit TemporaryFile(std::string_view stem, std::string_view content = {})
      : path_("/tmp/orvane-" + std::string(stem) + "-XXXXXX") {
    const int fd = ::mkstemp(path_.data());
    if (fd < 0) throw std::system_error(errno, std::generic_category(), "mkstemp " + path_);
    ::close(fd);
    write(content);
  }
  ~TemporaryFile() { std::remove(path_.c_str()); }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  const std::string& path() const { return path_; }

  // Replaces the whole file with `content`. Throws std::system_error where
  // it cannot.
  void write(std::string_view content) const {
    const int fd = ::open(path_.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), "open " + path_);
    for (std::size_t at = 0; at < content.size();) {
      const ssize_t n = ::write(fd, content.data() + at, content.size() - at);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        const int error = n < 0 ? errno : EIO;
        ::close(fd);
        throw std::system_error(error, std::generic_category(), "write " + path_);
      }
      at += static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0) throw std::system_error(errno, std::generic_category(), "close " + path_);
  }

 private:
  std::string path_;
};

}  // namespace testing_support
