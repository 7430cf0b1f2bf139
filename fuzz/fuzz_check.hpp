// What the fuzz targets share: a check that reports and aborts, so that
// libFuzzer saves the input and the replay driver fails its test.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#include "untrusted_text.hpp"

namespace fuzzing {

// Quotes bytes for a report, as orvane quotes tokens in its diagnostics.
inline std::string shown(const std::string& bytes) { return orvane::quotedToken(bytes); }

inline void check(bool holds, const char* what, const std::string& detail = {}) {
  if (holds) return;
  std::fprintf(stderr, "fuzz check failed: %s\n%s\n", what, detail.c_str());
  std::abort();
}

}  // namespace fuzzing
