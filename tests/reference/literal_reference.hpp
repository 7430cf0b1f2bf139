// A plain, literal transcription of orvane's algorithms: standard stream
// extraction, vectors of rows, a matrix of doubles built by adding 1.0, and
// the extended-precision score summed pair by pair. It is slow on purpose
// and is the oracle that every faster path in the tool is tested against.
#pragma once

#include <cstdint>
#include <istream>
#include <string>

namespace reference {

// What a run prints and returns. A failed count check is reported as status
// 2 with `countMismatch` set; its diagnostic text is not part of the oracle.
struct RunOutput {
  int status = 0;
  bool countMismatch = false;
  std::string out;
  std::string err;
};

// Extraction of one unsigned 32-bit integer from an input string stream,
// starting from 0.
std::uint32_t readULong(const std::string& text);

// The run on an already opened candidates stream (a file, or a string
// stream standing in for one). nClusterings x nItems must be below 2^32,
// the range in which the 32-bit count check is exact.
RunOutput run(std::istream& candidates, std::uint32_t nClusterings, std::uint32_t nItems,
              bool printProbabilities);

}  // namespace reference
