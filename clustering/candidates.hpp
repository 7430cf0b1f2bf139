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

// The clustering table: the labels of the candidates in file order, nItems
// to a row, except that a candidate whose text repeats the one before it
// byte for byte (as a sampler that stays put writes it) is not stored
// again: its bit in `repeatsPrevious` is set, and row(k) gives the row it
// shares. A chain that often stays put so touches only the memory of the
// rows that differ.
struct CandidatesRead {
  std::unique_ptr<Label[]> clusterings;  // the stored rows, contiguous
  // Bit k % 64 of word k / 64: candidate k has the labels of candidate k - 1
  // and no row of its own. Words are written as reading reaches them: bits
  // of candidates not reached are undefined.
  std::unique_ptr<std::uint64_t[]> repeatsPrevious;
  std::uint32_t nClusterings = 0;
  std::uint32_t nItems = 0;
  // Labels the file yielded, the first surplus one included, repeated
  // candidates' labels too. 64 bits, so that the check compares with the
  // exact product of the counts.
  std::uint64_t count = 0;
  ReadStop stop = ReadStop::endOfFile;
  int error = 0;                    // errno, for openFailed and readFailed
  std::uint64_t stopLine = 0;       // 1-based line of the token that stopped reading
  std::string stopToken;            // its first bytes, raw (see kStopTokenBytes)
  bool stopTokenTruncated = false;  // the token went on beyond stopToken

  bool countMatches() const {
    return count == std::uint64_t{nClusterings} * nItems;
  }
  bool repeatsPreviousRow(std::uint32_t k) const {
    return (repeatsPrevious[k / 64] >> (k % 64) & 1) != 0;
  }
  // The labels of candidate k, for a candidate whose first label was read
  // (and nItems != 0): a scan of the bits before it, so meant for a few
  // rows, not for a pass over all of them.
  const Label* row(std::uint32_t k) const;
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
