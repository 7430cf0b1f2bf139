// Runs the tool's core in process on bytes, capturing what it writes.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

#include "clustering/candidates.hpp"
#include "orvane.hpp"

namespace testing_support {

struct Captured {
  int status = 0;
  std::string out;
  std::string err;
};

// One run of the tool on `content` as the candidates file; `blockBytes`
// chooses where the reader's block boundaries fall (0: as in a real run).
inline Captured runOnBytes(const std::string& content, std::uint32_t nClusterings,
                           std::uint32_t nItems, bool printProbabilities,
                           std::size_t blockBytes = 0) {
  char* outData = nullptr;
  char* errData = nullptr;
  std::size_t outSize = 0, errSize = 0;
  std::FILE* out = open_memstream(&outData, &outSize);
  std::FILE* err = open_memstream(&errData, &errSize);
  CandidatesRead read = readCandidatesFromBytes(content.data(), content.size(), nClusterings,
                                                nItems, blockBytes);
  Captured captured;
  captured.status = runOnCandidates("candidates.txt", std::move(read), printProbabilities, out, err);
  std::fclose(out);
  std::fclose(err);
  captured.out.assign(outData, outSize);
  captured.err.assign(errData, errSize);
  std::free(outData);
  std::free(errData);
  return captured;
}

}  // namespace testing_support
