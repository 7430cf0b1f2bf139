// What the fuzz targets share: a check that reports and aborts, so that
// libFuzzer saves the input and the replay driver fails its test.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

namespace fuzzing {

// Quotes bytes for a report: printable ASCII as it stands, the rest as \xHH.
inline std::string shown(const std::string& bytes) {
  static const char hex[] = "0123456789abcdef";
  std::string text = "\"";
  for (char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') {
      text += ch;
    } else {
      text += "\\x";
      text += hex[c >> 4];
      text += hex[c & 15];
    }
  }
  return text + "\"";
}

inline void check(bool holds, const char* what, const std::string& detail = {}) {
  if (holds) return;
  std::fprintf(stderr, "fuzz check failed: %s\n%s\n", what, detail.c_str());
  std::abort();
}

}  // namespace fuzzing
