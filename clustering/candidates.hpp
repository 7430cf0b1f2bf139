// The candidates file and the clustering table.
//
// The file is a stream of unsigned decimal labels separated by "C" locale
// whitespace, candidate after candidate. Reading follows formatted
// extraction of an unsigned 32-bit integer to the letter and stops at the
// first extraction that would fail; the table must then hold exactly
// nClusterings x nItems labels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "clustering/label.hpp"

// Why reading the file ended.
enum class ReadStop {
  endOfFile,      // the file ended (after `count` labels)
  notALabel,      // a token that is not an optionally signed decimal number
  labelTooLarge,  // a magnitude above 4294967295
  surplusLabel,   // one value more than the table holds
  openFailed,     // the file could not be opened (`error` holds errno)
  readFailed,     // a read error on the opened file (`error` holds errno)
};

// The clustering table: row k, column i is the label of item i in candidate
// k, rows contiguous, one per candidate in file order.
struct CandidatesRead {
  std::unique_ptr<Label[]> clusterings;
  std::uint32_t nClusterings = 0;
  std::uint32_t nItems = 0;
  // Labels the file yielded, the first surplus one included. 64 bits, so
  // that the check compares with the exact product of the counts.
  std::uint64_t count = 0;
  ReadStop stop = ReadStop::endOfFile;
  int error = 0;                    // errno, for openFailed and readFailed
  std::uint64_t stopLine = 0;       // 1-based line of the token that stopped reading
  std::string stopToken;            // its first bytes, raw (see kStopTokenBytes)
  bool stopTokenTruncated = false;  // the token went on beyond stopToken

  bool countMatches() const {
    return count == std::uint64_t{nClusterings} * nItems;
  }
  const Label* row(std::uint32_t k) const {
    return clusterings.get() + std::size_t{k} * nItems;
  }
};

// How much of an offending token the reader keeps for the diagnostic.
inline constexpr std::size_t kStopTokenBytes = 40;

// Allocates the table (without touching its memory, so that a run that
// fails the count check never pages in a table it asked for), then reads the
// named file into it in one pass. Throws std::bad_alloc when the table cannot
// be allocated, its size in bytes not being representable included. Never
// fails otherwise: a file that cannot be opened or read yields no labels.
// The caller checks countMatches().
CandidatesRead readCandidates(const std::string& filename, std::uint32_t nClusterings,
                              std::uint32_t nItems);

// The same reading over bytes already in memory, handed to the scanner in
// blocks of `blockBytes` (0: the file reader's block size), so that tests and
// fuzzers can put block boundaries anywhere.
CandidatesRead readCandidatesFromBytes(const char* data, std::size_t size,
                                       std::uint32_t nClusterings, std::uint32_t nItems,
                                       std::size_t blockBytes = 0);

// One line, without line end, for a failed count check: names the file, the
// labels read and expected, where and why reading stopped, and the
// condition "count == nClusterings * nItems".
std::string countDiagnostic(const std::string& filename, const CandidatesRead& read);
