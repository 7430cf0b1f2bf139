#include <cstring>
#include <string>

#include "clustering/candidates.hpp"
#include "clustering/printable_text.hpp"

namespace {

// The token in double quotes as printable ASCII: a double quote and a
// backslash escaped, every byte outside 0x20-0x7e as \xHH, and "..." after
// the closing quote when the token went on.
std::string quotedToken(const std::string& raw, bool truncated) {
  std::string out = "\"";
  for (char ch : raw) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c >= 0x20 && c < 0x7f) {
      out += ch;
    } else {
      appendHexEscape(out, c);
    }
  }
  out += truncated ? "\"..." : "\"";
  return out;
}

bool startsWith(const std::string& text, const char* prefix) {
  return text.compare(0, std::strlen(prefix), prefix) == 0;
}

bool isLetter(unsigned char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }

// A number in quotes, such as a row name that R's write.table writes.
bool isQuotedNumber(const std::string& token) {
  if (token.size() < 3 || (token[0] != '"' && token[0] != '\'')) return false;
  std::size_t i = 1;
  while (i < token.size() && isDecimalDigit(static_cast<unsigned char>(token[i]))) ++i;
  return i > 1 && i < token.size() && token[i] == token[0];
}

// What most likely put a token that is not a label into the file, as advice
// to the user; empty when nothing more useful than the token itself can be
// said. `nRead` labels came before the token.
std::string notALabelHint(const std::string& token, std::uint64_t nRead) {
  if (token.empty()) return "";
  const auto first = static_cast<unsigned char>(token[0]);
  if (nRead == 0 && startsWith(token, "\xef\xbb\xbf"))
    return "the file begins with a UTF-8 byte order mark: remove it";
  if (nRead == 0 && (startsWith(token, "\xff\xfe") || startsWith(token, "\xfe\xff")))
    return "the file is UTF-16 text: save it as ASCII or UTF-8";
  for (char ch : token) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7f) return "the file holds binary data, not text";
  }
  if (first == ',' || first == ';')
    return std::string("labels must be separated by whitespace, not by '") + token[0] +
           "' as in a CSV file";
  if (first == '#') return "comment lines are not allowed";
  if (isQuotedNumber(token))
    return "labels must not be quoted, and a column of row names (R's write.table writes "
           "one unless row.names = FALSE) must be removed";
  if (nRead == 0 && (isLetter(first) || first == '"' || first == '\''))
    return "the first line looks like a header (column names, as R's write.table or a CSV "
           "export writes them): remove it, the file must hold labels only";
  if (first == '.') return "labels are whole numbers";
  return "";
}

}  // namespace

std::string countDiagnostic(const std::string& filename, const CandidatesRead& read) {
  const std::uint64_t expected = std::uint64_t{read.nClusterings} * read.nItems;
  std::string line = "orvane: " + printableName(filename) + ": read " +
                     counted(read.count, "label", "labels") + ", expected " +
                     std::to_string(expected) + " (" +
                     counted(read.nClusterings, "candidate", "candidates") + " x " +
                     counted(read.nItems, "item", "items") + "): ";
  const std::string at = "line " + std::to_string(read.stopLine) + ": ";
  const std::string token = quotedToken(read.stopToken, read.stopTokenTruncated);
  switch (read.stop) {
    case ReadStop::endOfFile:
      line += "the file ended after " + counted(read.count, "label", "labels");
      break;
    case ReadStop::notALabel: {
      line += at + token + " is not a label (an unsigned decimal integer)";
      const std::string hint = notALabelHint(read.stopToken, read.count);
      if (!hint.empty()) line += "; " + hint;
      break;
    }
    case ReadStop::labelTooLarge:
      line += at + "the label " + token + " exceeds 4294967295";
      break;
    case ReadStop::surplusLabel:
      line += at + token + " is one label more than the counts allow";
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
