// A whole run (file bytes, counts, "-p") against the literal reference:
// the same status and stdout, the same stderr after success; a failed count
// check is status 2 in both with nothing on stdout, and its diagnostic is
// one line naming the check.
//
// Input: byte 0 bit 0 is "-p", byte 1 nClusterings and byte 2 nItems, both
// taken modulo 33 (the reference allocates and scans the full table, so
// sizes stay tiny and far below 2^32), byte 3 the reader's block size (0:
// the file reader's), the rest is the file.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "fuzz_check.hpp"
#include "reference/literal_reference.hpp"
#include "run_capture.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  const bool printProbabilities = (data[0] & 1) != 0;
  const std::uint32_t nClusterings = data[1] % 33u;
  const std::uint32_t nItems = data[2] % 33u;
  const std::size_t blockBytes = data[3];
  const std::string text(reinterpret_cast<const char*>(data + 4), size - 4);

  std::istringstream in(text);
  const reference::RunOutput expected =
      reference::run(in, nClusterings, nItems, printProbabilities);
  const testing_support::Captured actual =
      testing_support::runOnBytes(text, nClusterings, nItems, printProbabilities, blockBytes);
  const std::string input = std::string(printProbabilities ? "-p, " : "") + "counts " +
                            std::to_string(nClusterings) + " x " + std::to_string(nItems) +
                            ", block " + std::to_string(blockBytes) + ", text " +
                            fuzzing::shown(text);

  fuzzing::check(actual.status == expected.status, "status",
                 input + ": " + std::to_string(actual.status) + ", reference " +
                     std::to_string(expected.status) + ", stderr " + fuzzing::shown(actual.err));
  fuzzing::check(actual.out == expected.out, "stdout",
                 input + ": " + fuzzing::shown(actual.out) + ", reference " +
                     fuzzing::shown(expected.out));
  if (expected.status == 0) {
    fuzzing::check(actual.err == expected.err, "stderr",
                   input + ": " + fuzzing::shown(actual.err) + ", reference " +
                       fuzzing::shown(expected.err));
  }
  if (expected.countMismatch) {
    const std::string condition = "count == nClusterings * nItems\n";
    const bool oneLine = actual.err.find('\n') == actual.err.size() - 1;
    const bool namesCheck =
        actual.err.size() >= condition.size() &&
        actual.err.compare(actual.err.size() - condition.size(), condition.size(), condition) == 0;
    fuzzing::check(oneLine && namesCheck, "count diagnostic",
                   input + ": " + fuzzing::shown(actual.err));
  }
  return 0;
}
