// Untrusted text (file names, tokens from the candidates file) made safe for
// a one-line diagnostic.
#pragma once

#include <string>

// Bytes as they stand except control bytes (below 0x20, and 0x7f), which
// become \xHH: a file name with a line end in it cannot break the line, and
// a UTF-8 name stays readable. The empty name shows as "".
inline std::string printableName(const std::string& raw) {
  static const char hex[] = "0123456789abcdef";
  if (raw.empty()) return "\"\"";
  std::string out;
  for (char ch : raw) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7f) {
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += ch;
    }
  }
  return out;
}
