// Runs the built binary (or any code) in a child process with stdout and
// stderr captured, optionally feeding its stdin from a function in the
// parent, and reports the exit status and the child's peak memory.
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace testing_support {

struct Outcome {
  std::string out;
  std::string err;
  int status = -1;     // the exit status, or 128 + the signal that ended the child
  long maxRssKiB = 0;  // the child's peak resident memory
};

// A sanitizer build reports an allocation it refuses on stderr before the
// allocator returns null; the tool's own line follows. Such reports are not
// the tool's output and are dropped, so that one expectation serves every
// build.
inline std::string withoutAllocatorWarnings(const std::string& err) {
  // A line "==<pid>==WARNING: AddressSanitizer failed to allocate 0x<hex> bytes".
  auto isWarning = [](const std::string& line) {
    const std::string middle = "==WARNING: AddressSanitizer failed to allocate 0x";
    std::size_t i = 2;
    if (line.compare(0, 2, "==") != 0) return false;
    while (i < line.size() && line[i] >= '0' && line[i] <= '9') ++i;
    if (i == 2 || line.compare(i, middle.size(), middle) != 0) return false;
    i += middle.size();
    const std::size_t digits = i;
    while (i < line.size() && std::isxdigit(static_cast<unsigned char>(line[i]))) ++i;
    return i > digits && line.compare(i, std::string::npos, " bytes") == 0;
  };
  std::string kept;
  for (std::size_t at = 0; at < err.size();) {
    std::size_t end = err.find('\n', at);
    end = end == std::string::npos ? err.size() : end + 1;
    const std::string line = err.substr(at, end - at);
    if (!(line.back() == '\n' && isWarning(line.substr(0, line.size() - 1)))) kept += line;
    at = end;
  }
  return kept;
}

// Runs `child` in a forked process with stdout and stderr on two pipes.
// With `feedStdin`, the child's stdin is a pipe that `feedStdin` writes in a
// thread of the parent; it gets the write end, which is closed after it
// returns, and sees EPIPE (not SIGPIPE) once the child stops reading.
inline Outcome runInChild(const std::function<void()>& child,
                          const std::function<void(int)>& feedStdin = {}) {
  int outPipe[2], errPipe[2], inPipe[2] = {-1, -1};
  if (pipe(outPipe) != 0 || pipe(errPipe) != 0) return {};
  if (feedStdin && pipe(inPipe) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    signal(SIGPIPE, SIG_DFL);
    if (inPipe[0] >= 0) {
      dup2(inPipe[0], 0);
      close(inPipe[0]);
      close(inPipe[1]);
    }
    dup2(outPipe[1], 1);
    dup2(errPipe[1], 2);
    close(outPipe[0]);
    close(errPipe[0]);
    close(outPipe[1]);
    close(errPipe[1]);
    child();
    _exit(127);
  }
  close(outPipe[1]);
  close(errPipe[1]);
  std::thread feeder;
  if (feedStdin) {
    close(inPipe[0]);
    signal(SIGPIPE, SIG_IGN);
    feeder = std::thread([&feedStdin, fd = inPipe[1]] {
      feedStdin(fd);
      close(fd);
    });
  }
  Outcome outcome;
  pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&outcome.out, &outcome.err};
  int open = 2;
  std::vector<char> buffer(65536);
  while (open > 0) {
    if (poll(fds, 2, -1) < 0) break;
    for (int s = 0; s < 2; ++s) {
      if (fds[s].fd < 0 || fds[s].revents == 0) continue;
      ssize_t n = read(fds[s].fd, buffer.data(), buffer.size());
      if (n > 0) {
        sinks[s]->append(buffer.data(), static_cast<std::size_t>(n));
      } else {
        close(fds[s].fd);
        fds[s].fd = -1;
        --open;
      }
    }
  }
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  if (feeder.joinable()) feeder.join();
  outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  outcome.maxRssKiB = usage.ru_maxrss;
  outcome.err = withoutAllocatorWarnings(outcome.err);
  return outcome;
}

// The words of the command that runs the built programs in a cross build
// (qemu-user and its options, separated by spaces), empty in a native one.
inline std::vector<std::string> programEmulator() {
  std::vector<std::string> words;
#ifdef ORVANE_PROGRAM_EMULATOR
  const std::string command = ORVANE_PROGRAM_EMULATOR;
  for (std::size_t at = 0; at < command.size();) {
    const std::size_t end = std::min(command.find(' ', at), command.size());
    if (end > at) words.push_back(command.substr(at, end - at));
    at = end + 1;
  }
#endif
  return words;
}

// Whether the programs run under an emulator (a cross build): their peak
// memory and their address space are then the emulator's, which holds the
// whole translated program besides.
inline bool programsRunUnderEmulator() { return !programEmulator().empty(); }

// Executes the program at `path` with argument 0 `argv0` and the given
// arguments; `beforeExec` runs in the child just before (to change its
// credentials, say). In a cross build the program runs under the emulator,
// which qemu-user's -0 tells the argument 0 to give it.
inline Outcome runExecutable(const char* path, const std::string& argv0,
                             const std::vector<std::string>& args,
                             const std::function<void(int)>& feedStdin = {},
                             const std::function<void()>& beforeExec = {}) {
  const std::vector<std::string> emulator = programEmulator();
  return runInChild(
      [&] {
        std::vector<char*> argv;
        if (!emulator.empty()) {
          for (const std::string& word : emulator) argv.push_back(const_cast<char*>(word.c_str()));
          argv.push_back(const_cast<char*>("-0"));
        }
        argv.push_back(const_cast<char*>(argv0.c_str()));
        if (!emulator.empty()) argv.push_back(const_cast<char*>(path));
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        if (beforeExec) beforeExec();
        if (emulator.empty()) {
          execv(path, argv.data());
        } else {
          execvp(argv[0], argv.data());
        }
      },
      feedStdin);
}

// The same for the tool, orvane.
inline Outcome runBinary(const std::string& argv0, const std::vector<std::string>& args,
                         const std::function<void(int)>& feedStdin = {},
                         const std::function<void()>& beforeExec = {}) {
  return runExecutable(ORVANE_BINARY, argv0, args, feedStdin, beforeExec);
}

}  // namespace testing_support
