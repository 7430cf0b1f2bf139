// Untrusted text (file names, tokens read from input files) made safe for a
// one-line diagnostic. orvane, orvane-heatmap and the fuzz checks all show
// such text through these functions, so that it looks the same everywhere.
//
// The append functions write through `out` alone and allocate nothing else:
// `Out` is anything with push_back(char), such as std::string or a fixed
// buffer, so a message can still be composed when memory has run out.
#pragma once

#include <string>
#include <string_view>

namespace orvane {

namespace untrusted_text_detail {

template <class Out>
void appendHexEscape(Out& out, unsigned char c) {
  constexpr char kHex[] = "0123456789abcdef";
  out.push_back('\\');
  out.push_back('x');
  out.push_back(kHex[c >> 4]);
  out.push_back(kHex[c & 15]);
}

template <class Out>
void appendText(Out& out, const char* text) {
  for (; *text != '\0'; ++text) out.push_back(*text);
}

}  // namespace untrusted_text_detail

// Bytes as they stand except control bytes (below 0x20, and 0x7f), written
// \xHH: a line end in a file name cannot break the line, and a UTF-8 name
// stays readable. The empty name is written "".
template <class Out>
void appendPrintableName(Out& out, std::string_view raw) {
  if (raw.empty()) {
    untrusted_text_detail::appendText(out, "\"\"");
    return;
  }
  for (const char ch : raw) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7f) {
      untrusted_text_detail::appendHexEscape(out, c);
    } else {
      out.push_back(ch);
    }
  }
}

// The token in double quotes as printable ASCII: '"' and '\' escaped by a
// backslash, every byte outside 0x20-0x7e written \xHH, and "..." after the
// closing quote when the token went on beyond `raw` (`truncated`).
template <class Out>
void appendQuotedToken(Out& out, std::string_view raw, bool truncated) {
  out.push_back('"');
  for (const char ch : raw) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(ch);
    } else if (c >= 0x20 && c < 0x7f) {
      out.push_back(ch);
    } else {
      untrusted_text_detail::appendHexEscape(out, c);
    }
  }
  out.push_back('"');
  if (truncated) untrusted_text_detail::appendText(out, "...");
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
