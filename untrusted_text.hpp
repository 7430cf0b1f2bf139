// Untrusted text (file names, tokens and fields of input files) made safe
// for a one-line diagnostic. Every message of orvane, orvane-heatmap and the
// fuzz checks shows such text through these.
#pragma once

#include <string>
#include <string_view>

namespace orvane {

// Appends byte c to `out` as \xHH, lower-case hex.
template <class Out>
void appendHexEscape(Out& out, unsigned char c) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('\\');
  out.push_back('x');
  out.push_back(kHex[c >> 4]);
  out.push_back(kHex[c & 15]);
}

// A file name: the bytes as they stand except control bytes (below 0x20, and
// 0x7f), written \xHH, so that a line end or an escape sequence in a name
// cannot break the line and a UTF-8 name stays readable. The empty name is
// written "". `out` is anything with push_back(char); nothing else
// allocates.
template <class Out>
void appendPrintableName(Out& out, std::string_view raw) {
  if (raw.empty()) {
    out.push_back('"');
    out.push_back('"');
    return;
  }
  for (char ch : raw) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7f) {
      appendHexEscape(out, c);
    } else {
      out.push_back(ch);
    }
  }
}

// A token in double quotes as printable ASCII: '"' and '\' escaped by a
// backslash, every byte outside 0x20-0x7e written \xHH, and "..." after the
// closing quote when the token went on (`truncated`).
template <class Out>
void appendQuotedToken(Out& out, std::string_view raw, bool truncated) {
  out.push_back('"');
  for (char ch : raw) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(ch);
    } else if (c >= 0x20 && c < 0x7f) {
      out.push_back(ch);
    } else {
      appendHexEscape(out, c);
    }
  }
  out.push_back('"');
  if (truncated) {
    out.push_back('.');
    out.push_back('.');
    out.push_back('.');
  }
}

inline std::string printableName(std::string_view raw) {
  std::string out;
  appendPrintableName(out, raw);
  return out;
}

inline std::string quotedToken(std::string_view raw, bool truncated = false) {
  std::string out;
  appendQuotedToken(out, raw, truncated);
  return out;
}

}  // namespace orvane
