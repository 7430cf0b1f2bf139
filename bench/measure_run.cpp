// measure_run: runs one command and reports its wall time and peak memory.
//
//   measure_run REPORT-FILE PROGRAM [ARGUMENT...]
//
// The command inherits the standard streams (the caller redirects them) and
// runs in a child process. When it ends, REPORT-FILE gets one line
// "wall-seconds peak-rss-kilobytes exit-status": the wall time from just
// before fork to the end of wait4, in seconds with microsecond resolution,
// and the child's maximum resident set size from wait4's rusage. The exit
// status is the command's, or 128 + the signal that ended it. measure_run
// itself exits with 0 once the report is written, whatever the command's
// status, and with 125 when it cannot run the command or write the report.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fputs("usage: measure_run REPORT-FILE PROGRAM [ARGUMENT...]\n", stderr);
    return 125;
  }
  std::FILE* report = std::fopen(argv[1], "w");
  if (report == nullptr) {
    std::fprintf(stderr, "measure_run: cannot create %s: %s\n", argv[1], std::strerror(errno));
    return 125;
  }

  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid < 0) {
    std::fprintf(stderr, "measure_run: fork: %s\n", std::strerror(errno));
    return 125;
  }
  if (pid == 0) {
    std::fclose(report);
    execvp(argv[2], argv + 2);
    std::fprintf(stderr, "measure_run: cannot run %s: %s\n", argv[2], std::strerror(errno));
    _exit(125);
  }
  int status = 0;
  rusage usage{};
  pid_t waited;
  do waited = wait4(pid, &status, 0, &usage);
  while (waited < 0 && errno == EINTR);
  const auto stop = std::chrono::steady_clock::now();
  if (waited < 0) {
    std::fprintf(stderr, "measure_run: wait4: %s\n", std::strerror(errno));
    return 125;
  }

  const double seconds = std::chrono::duration<double>(stop - start).count();
  const int exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  std::fprintf(report, "%.6f %ld %d\n", seconds, usage.ru_maxrss, exitStatus);
  if (std::fclose(report) != 0) {
    std::fprintf(stderr, "measure_run: cannot write %s\n", argv[1]);
    return 125;
  }
  return 0;
}
