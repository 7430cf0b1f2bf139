// The command-line front end: the grammar, the banner, and the run sequence.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "clustering/candidates.hpp"
#include "clustering/estimate.hpp"
#include "clustering/partitions.hpp"
#include "output.hpp"

namespace orvane {

// Exit statuses of a run.
enum ExitStatus : int {
  kExitOk = 0,          // the result line was printed
  kExitUsage = 1,       // the command line is outside the grammar; the banner was printed
  kExitBadInput = 2,    // the file does not hold nClusterings x nItems labels, cannot be read, or
                        // there is no candidate
  kExitNoMemory = 3,    // something the run needs cannot be allocated
  kExitWriteError = 4,  // the result line or the matrix could not be written
};

// The value of one count argument, as formatted extraction of an unsigned
// 32-bit integer from the text gives it in the "C" locale: leading
// whitespace skipped, one optional sign ("-" wraps modulo 2^32), digits up to
// the first non-digit. A magnitude above 4294967295 gives 4294967295; a text
// with no digit where one must stand gives 0, and so does an empty text or
// one of whitespace only. Never fails.
std::uint32_t readULong(std::string text);

// Prints the eight-line usage banner on standard output, naming the program
// `programName` verbatim, and ends the process with status 1.
[[noreturn]] void usage(const char* programName);

// The whole run: command line, reading, estimation, selection, printing.
// Returns the exit status; only `usage` ends the process itself. No
// exception leaves it.
int runOrvane(int argc, char** argv) noexcept;
// The same, writing to `out` and `err` in place of standard output and error.
int runOrvane(int argc, char** argv, OutputStream& out, OutputStream& err) noexcept;

// The run after the file has been read into partitions (`read`): the
// checks, then the choice, the result line on `out` and, with
// printProbabilities, the matrix on `err`; messages go to `err`. `filename`
// only names the file in messages. Returns the exit status. Throws nothing
// but std::bad_alloc from outside the stages (the caller reports it).
int runOnCandidates(std::string_view filename, PartitionsRead&& read, bool printProbabilities,
                    OutputStream& out, OutputStream& err, const RunOptions& options = {});

}  // namespace orvane
