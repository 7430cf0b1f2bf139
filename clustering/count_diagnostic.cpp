#include "clustering/candidates.hpp"

#include <cstring>
#include <string>

namespace {

// The token as printable text: printable ASCII as it stands, a double quote
// and a backslash escaped, every other byte as \xHH.
std::string printableToken(const std::string& raw, bool truncated) {
  static const char hex[] = "0123456789abcdef";
  std::string out = "\"";
  for (char ch : raw) {
    auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c >= 0x20 && c < 0x7f) {
      out += ch;
    } else {
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  out += truncated ? "\"..." : "\"";
  return out;
}

std::string counted(std::uint64_t n, const char* one, const char* many) {
  return std::to_string(n) + ' ' + (n == 1 ? one : many);
}

}  // namespace

std::string countDiagnostic(const std::string& filename, const CandidatesRead& read) {
  const std::uint64_t expected = std::uint64_t{read.nClusterings} * read.nItems;
  std::string line = "orvane: " + filename + ": read " + counted(read.count, "label", "labels") +
                     ", expected " + std::to_string(expected) + " (" +
                     counted(read.nClusterings, "candidate", "candidates") + " x " +
                     counted(read.nItems, "item", "items") + "): ";
  const std::string at = "line " + std::to_string(read.stopLine) + ": ";
  switch (read.stop) {
    case ReadStop::endOfFile:
      line += "the file ended after " + counted(read.count, "label", "labels");
      break;
    case ReadStop::notALabel:
      line += at + printableToken(read.stopToken, read.stopTokenTruncated) +
              " is not a label (an unsigned decimal integer)";
      if (read.count == 0) line += "; a header line is not allowed";
      break;
    case ReadStop::labelTooLarge:
      line += at + printableToken(read.stopToken, read.stopTokenTruncated) +
              ": a label exceeds 4294967295";
      break;
    case ReadStop::surplusLabel:
      line += at + printableToken(read.stopToken, read.stopTokenTruncated) +
              " is one label more than the counts allow";
      break;
    case ReadStop::openFailed:
      line += std::string("cannot open the file: ") + std::strerror(read.error);
      break;
    case ReadStop::readFailed:
      line += std::string("cannot read the file: ") + std::strerror(read.error);
      break;
  }
  line += "; failed check: count == nClusterings * nItems";
  return line;
}
