// The built binary, case by case: arguments, an optional candidates file,
// and the exact stdout, stderr and exit status.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "orvane.hpp"

namespace {

struct Outcome {
  std::string out;
  std::string err;
  int status = -1;
};

// Runs `child` in a forked process with stdout and stderr on two pipes.
Outcome runInChild(const std::function<void()>& child) {
  int outPipe[2], errPipe[2];
  if (pipe(outPipe) != 0 || pipe(errPipe) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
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
  Outcome outcome;
  pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&outcome.out, &outcome.err};
  int open = 2;
  char buffer[65536];
  while (open > 0) {
    if (poll(fds, 2, -1) < 0) break;
    for (int s = 0; s < 2; ++s) {
      if (fds[s].fd < 0 || fds[s].revents == 0) continue;
      ssize_t n = read(fds[s].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[s]->append(buffer, static_cast<std::size_t>(n));
      } else {
        close(fds[s].fd);
        fds[s].fd = -1;
        --open;
      }
    }
  }
  int status = 0;
  waitpid(pid, &status, 0);
  outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return outcome;
}

Outcome runBinary(const std::string& argv0, const std::vector<std::string>& args) {
  return runInChild([&] {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(argv0.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(ORVANE_BINARY, argv.data());
  });
}

std::string banner(const std::string& programName) {
  return "-----\nORVANE PROCEDURE\nWritten by the orvane developers.\n"
         "For reference, algorithmic details, source code, and licensing, see:\n"
         ORVANE_HOMEPAGE "\n-----\nusage: " + programName +
         " [ -p ] candidates-filename number-of-candidates number-of-items\n-----\n";
}

const std::string kCondition = "; failed check: count == nClusterings * nItems\n";

struct CliCase {
  const char* name;
  std::vector<std::string> args;     // "{file}" stands for the candidates file
  std::optional<std::string> file;   // its content, when the case has one
  std::string out;                   // "{banner}" stands for the banner for argv[0] "orvane"
  std::string err;                   // "{file}" stands for the file's path
  int status;
};

std::string replaced(std::string text, const std::string& key, const std::string& value) {
  for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size()))
    text.replace(at, key.size(), value);
  return text;
}

const std::string kExample = "1 1 2\n1 1 2\n1 2 2\n";
const std::string kExampleMatrix = "1.00\n0.67 1.00\n0.00 0.33 1.00\n";

TEST(Cli, Cases) {
  const CliCase cases[] = {
      // The grammar.
      {"no arguments", {}, {}, "{banner}", "", 1},
      {"-p alone", {"-p"}, {}, "{banner}", "", 1},
      {"-p and two", {"-p", "{file}", "3"}, kExample, "{banner}", "", 1},
      {"-p and four", {"-p", "{file}", "3", "3", "3"}, kExample, "{banner}", "", 1},
      {"four without -p", {"{file}", "3", "3", "x"}, kExample, "{banner}", "", 1},
      {"two without -p", {"{file}", "3"}, kExample, "{banner}", "", 1},
      {"-p second", {"{file}", "-p", "3", "3"}, kExample, "{banner}", "", 1},
      {"upper-case P", {"-P", "{file}", "3", "3"}, kExample, "{banner}", "", 1},
      {"double hyphen", {"--p", "{file}", "3", "3"}, kExample, "{banner}", "", 1},
      // The example, with and without the matrix; stdout and stderr stay apart.
      {"example", {"{file}", "3", "3"}, kExample, "1 1 2\n", "", 0},
      {"example -p", {"-p", "{file}", "3", "3"}, kExample, "1 1 2\n", kExampleMatrix, 0},
      {"counts as readULong reads them", {"-p", "{file}", " +3", "003abc"}, kExample, "1 1 2\n",
       kExampleMatrix, 0},
      {"rounding decides a tie", {"{file}", "6", "4"},
       "0 0 1 0\n1 1 1 1\n0 1 1 0\n1 0 0 1\n1 1 0 0\n1 1 0 0\n", "0 1 1 0\n", "", 0},
      {"minus one is 4294967295", {"{file}", "2", "2"}, "-1 -1\n7 -1\n", "4294967295 4294967295\n",
       "", 0},
      {"labels keep their values", {"{file}", "3", "3"}, "7 7 3\n1 1 2\n9 8 8\n", "7 7 3\n", "", 0},
      {"one item", {"-p", "{file}", "2", "1"}, "5\n6\n", "5\n", "1.00\n", 0},
      {"halves round to even", {"-p", "{file}", "8", "2"},
       "1 1\n1 2\n1 2\n1 2\n1 2\n1 2\n1 2\n1 2\n", "1 2\n", "1.00\n0.12 1.00\n", 0},
      // Count failures.
      {"too few", {"{file}", "3", "4"}, kExample, "",
       "orvane: {file}: read 9 labels, expected 12 (3 candidates x 4 items): the file ended "
       "after 9 labels" + kCondition, 2},
      {"one surplus", {"-p", "{file}", "2", "4"}, kExample, "",
       "orvane: {file}: read 9 labels, expected 8 (2 candidates x 4 items): line 3: \"2\" is "
       "one label more than the counts allow" + kCondition, 2},
      {"header line", {"{file}", "2", "2"}, "a b\n1 2\n1 1\n", "",
       "orvane: {file}: read 0 labels, expected 4 (2 candidates x 2 items): line 1: \"a\" is "
       "not a label (an unsigned decimal integer); a header line is not allowed" + kCondition, 2},
      {"missing file", {"/nonexistent/c.txt", "3", "3"}, {}, "",
       "orvane: /nonexistent/c.txt: read 0 labels, expected 9 (3 candidates x 3 items): cannot "
       "open the file: No such file or directory" + kCondition, 2},
      {"directory", {"/", "3", "3"}, {}, "",
       "orvane: /: read 0 labels, expected 9 (3 candidates x 3 items): cannot read the file: "
       "Is a directory" + kCondition, 2},
      // Zero counts and sizes beyond memory.
      {"no candidate", {"-p", "{file}", "0", "3"}, "", "",
       "orvane: {file}: no candidate to choose from (number-of-candidates is 0)\n", 2},
      {"no item", {"-p", "{file}", "3", "0"}, "\n", "\n", "", 0},
      {"table beyond memory", {"{file}", "-1", "4294967295"}, kExample, "",
       "orvane: out of memory: cannot allocate the clustering table of 4294967295 candidates x "
       "4294967295 items\n", 3},
  };
  char path[] = "/tmp/orvane-cli-XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  for (const CliCase& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.file) {
      std::FILE* f = std::fopen(path, "wb");
      ASSERT_NE(f, nullptr);
      std::fwrite(c.file->data(), 1, c.file->size(), f);
      std::fclose(f);
    }
    std::vector<std::string> args;
    for (const std::string& a : c.args) args.push_back(replaced(a, "{file}", path));
    const Outcome outcome = runBinary("orvane", args);
    EXPECT_EQ(outcome.out, replaced(c.out, "{banner}", banner("orvane")));
    EXPECT_EQ(outcome.err, replaced(c.err, "{file}", path));
    EXPECT_EQ(outcome.status, c.status);
  }
  std::remove(path);
}

TEST(Cli, BannerRepeatsArgumentZeroVerbatim) {
  const std::string argv0 = "/some/dir/../orvane-1.0 x";
  const Outcome outcome = runBinary(argv0, {"-p"});
  EXPECT_EQ(outcome.out, banner(argv0));
  EXPECT_EQ(outcome.err, "");
  EXPECT_EQ(outcome.status, 1);
}

TEST(Cli, EmptyArgumentVectorNamesTheProgramOrvane) {
  const Outcome outcome = runInChild([] {
    char* argv[] = {nullptr};
    runOrvane(0, argv);
  });
  EXPECT_EQ(outcome.out, banner("orvane"));
  EXPECT_EQ(outcome.status, 1);
}

}  // namespace
