// What orvane writes: the result line on standard output, the pair
// probability matrix (with -p) and one-line messages on standard error.
// Every write is checked, so that output that cannot be written is never
// reported as success.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "clustering/label.hpp"
#include "clustering/pair_counts.hpp"

namespace orvane {

// A file descriptor written with write(2): every byte is written or the
// first failure is kept. Interrupted writes are resumed, and a descriptor
// left non-blocking by whoever opened it is waited on until it takes more.
class OutputStream {
 public:
  // `name` names the stream in messages ("standard output").
  OutputStream(int fd, const char* name) : fd_(fd), name_(name) {}

  // False once a write has failed (that one or an earlier one).
  bool write(const char* data, std::size_t size);
  bool write(std::string_view text) { return write(text.data(), text.size()); }
  bool failed() const { return error_ != 0; }
  int error() const { return error_; }
  const char* name() const { return name_; }

 private:
  int fd_;
  const char* name_;
  int error_ = 0;
};

// Gathers a line for `stream` in a buffer of its own and writes it in
// pieces as it fills: a message of any length without allocating, so that
// running out of memory can be reported. The line is written whole by
// finish(), line end included. push_back and append make it an output for
// the escapers of untrusted_text.hpp.
class LineWriter {
 public:
  explicit LineWriter(OutputStream& stream) : stream_(stream) {}
  void push_back(char c) {
    if (size_ == sizeof buffer_) flush();
    buffer_[size_++] = c;
  }
  void append(const char* text, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) push_back(text[i]);
  }
  void append(std::string_view text) { append(text.data(), text.size()); }
  // Ends the line and writes what is left; false if any of it failed.
  bool finish() {
    push_back('\n');
    flush();
    return !stream_.failed();
  }

 private:
  void flush() {
    stream_.write(buffer_, size_);
    size_ = 0;
  }
  OutputStream& stream_;
  char buffer_[4096];
  std::size_t size_ = 0;
};

// Writes the labels of one candidate, nItems of them, as decimal numbers
// separated by single blanks, then a line end, on `out` (standard output in
// a run). False when the write failed. Throws std::bad_alloc, before
// writing anything, when the line cannot be allocated.
bool printClustering(const Label* labels, std::uint32_t nItems, OutputStream& out);

// Writes the lower triangle with its diagonal: line i holds entries (i, 0) to
// (i, i - 1), each as printf's "%4.2f " gives the probability, then "1.00",
// a line at a time. All the memory printing needs is allocated on
// construction (which throws std::bad_alloc when it runs out), so that
// print itself cannot fail for want of memory once the result line is out.
class PairProbabilityPrinter {
 public:
  PairProbabilityPrinter(std::uint32_t nClusterings, std::uint32_t nItems);
  // False when a write failed; the lines after it are not written.
  bool print(const AnyPairCounts& pairCounts, OutputStream& err);

 private:
  template <class Count>
  bool printRows(const PairCounts<Count>& pairCounts, OutputStream& err);

  std::uint32_t nClusterings_;
  // "%4.2f " of every count 0..nClusterings, each a word apart; empty when
  // the entries are formatted where they are printed.
  std::vector<char> texts_;
  std::vector<char> line_;  // room for the longest line and a word more
};

// Constructs a printer and prints (on standard error in a run).
bool printPairProbabilities(const AnyPairCounts& pairProbabilities, OutputStream& err);

}  // namespace orvane
