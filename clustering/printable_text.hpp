// Untrusted text (file names, tokens from the candidates file) made safe for
// a one-line diagnostic.
#pragma once

#include <cstdint>
#include <string>

// Appends byte c as \xHH.
inline void appendHexEscape(std::string& out, unsigned char c) {
  static const char hex[] = "0123456789abcdef";
  out += "\\x";
  out += hex[c >> 4];
  out += hex[c & 15];
}

// Bytes as they stand except control bytes (below 0x20, and 0x7f), which
// become \xHH: a file name with a line end in it cannot break the line, and
// a UTF-8 name stays readable. The empty name shows as "".
inline std::string printableName(const std::string& raw) {
  if (raw.empty()) return "\"\"";
  std::string out;
  for (char ch : raw) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7f) {
      appendHexEscape(out, c);
    } else {
      out += ch;
    }
  }
  return out;
}

// "1 item", "2 items": n and the noun in the number that n takes.
inline std::string counted(std::uint64_t n, const char* one, const char* many) {
  return std::to_string(n) + ' ' + (n == 1 ? one : many);
}
