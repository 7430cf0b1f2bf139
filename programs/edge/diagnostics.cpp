#include "diagnostics.hpp"

#include <cstring>

namespace orvane {

namespace {

bool startsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

bool isLetter(unsigned char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }

// A number in quotes, such as a row name that R's write.table writes.
bool isQuotedNumber(std::string_view token) {
  if (token.size() < 3 || (token[0] != '"' && token[0] != '\'')) return false;
  std::size_t i = 1;
  while (i < token.size() && isDecimalDigit(static_cast<unsigned char>(token[i]))) ++i;
  return i > 1 && i < token.size() && token[i] == token[0];
}

// What most likely put a token that is not a label into the file, as advice
// to the user, appended after "; "; nothing when nothing more useful than
// the token itself can be said. `nRead` labels came before the token.
template <class Out>
void appendNotALabelHint(Out& out, std::string_view token, std::uint64_t nRead) {
  if (token.empty()) return;
  auto hint = [&](std::string_view text) {
    appendText(out, "; ");
    appendText(out, text);
  };
  const auto first = static_cast<unsigned char>(token[0]);
  if (nRead == 0 && startsWith(token, "\xef\xbb\xbf"))
    return hint("the file begins with a UTF-8 byte order mark: remove it");
  if (nRead == 0 && (startsWith(token, "\xff\xfe") || startsWith(token, "\xfe\xff")))
    return hint("the file is UTF-16 text: save it as ASCII or UTF-8");
  for (char ch : token) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7f) return hint("the file holds binary data, not text");
  }
  if (first == ',' || first == ';') {
    hint("labels must be separated by whitespace, not by '");
    out.push_back(token[0]);
    return appendText(out, "' as in a CSV file");
  }
  if (first == '#') return hint("comment lines are not allowed");
  if (isQuotedNumber(token))
    return hint(
        "labels must not be quoted, and a column of row names (R's write.table writes one "
        "unless row.names = FALSE) must be removed");
  if (nRead == 0 && (isLetter(first) || first == '"' || first == '\''))
    return hint(
        "the first line looks like a header (column names, as R's write.table or a CSV export "
        "writes them): remove it, the file must hold labels only");
  if (first == '.') return hint("labels are whole numbers");
}

// The line of countDiagnostic, to `out`.
template <class Out>
void appendCountDiagnostic(Out& out, std::string_view filename, const CandidatesRead& read) {
  appendText(out, "orvane: ");
  appendPrintableName(out, filename);
  appendText(out, ": read ");
  appendCounted(out, read.count, "label", "labels");
  appendText(out, ", expected ");
  appendNumber(out, std::uint64_t{read.nClusterings} * read.nItems);
  appendText(out, " (");
  appendCounted(out, read.nClusterings, "candidate", "candidates");
  appendText(out, " x ");
  appendCounted(out, read.nItems, "item", "items");
  appendText(out, "): ");
  auto atLine = [&] {
    appendText(out, "line ");
    appendNumber(out, read.stopLine);
    appendText(out, ": ");
  };
  const std::string_view token = read.stopToken.text();
  switch (read.stop) {
    case ReadStop::endOfFile:
      appendText(out, "the file ended after ");
      appendCounted(out, read.count, "label", "labels");
      break;
    case ReadStop::notALabel:
      atLine();
      appendQuotedToken(out, token, read.stopToken.truncated);
      appendText(out, " is not a label (an unsigned decimal integer)");
      appendNotALabelHint(out, token, read.count);
      break;
    case ReadStop::labelTooLarge:
      atLine();
      appendText(out, "the label ");
      appendQuotedToken(out, token, read.stopToken.truncated);
      appendText(out, " exceeds 4294967295");
      break;
    case ReadStop::surplusLabel:
      atLine();
      appendQuotedToken(out, token, read.stopToken.truncated);
      appendText(out, " is one label more than the counts allow");
      break;
    case ReadStop::openFailed:
      appendText(out, "cannot open the file: ");
      appendText(out, std::strerror(read.error));
      break;
    case ReadStop::readFailed:
      appendText(out, "cannot read the file: ");
      appendText(out, std::strerror(read.error));
      break;
    case ReadStop::fileShrank:
      appendText(out, "cannot read the file: it shrank while it was read");
      break;
    case ReadStop::fileChanged:
      appendText(out, "cannot read the file: it changed while it was read");
      break;
  }
  if (!read.countMatches()) appendText(out, "; failed check: count == nClusterings * nItems");
}

}  // namespace

std::string countDiagnostic(std::string_view filename, const CandidatesRead& read) {
  std::string text;
  appendCountDiagnostic(text, filename, read);
  return text;
}

void reportFailedRead(OutputStream& err, std::string_view filename, const CandidatesRead& read) {
  LineWriter line(err);
  appendCountDiagnostic(line, filename, read);
  line.finish();
}

void reportNoCandidate(OutputStream& err, std::string_view filename) {
  LineWriter line(err);
  appendText(line, "orvane: ");
  appendPrintableName(line, filename);
  appendText(line, ": no candidate to choose from (number-of-candidates is 0)");
  line.finish();
}

void reportWriteError(OutputStream& err, const OutputStream& failed) {
  LineWriter line(err);
  appendText(line, "orvane: write error: ");
  appendText(line, failed.name());
  appendText(line, ": ");
  appendText(line, std::strerror(failed.error()));
  line.finish();
}

}  // namespace orvane
