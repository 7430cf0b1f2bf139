// Reading the candidates file named on the command line: a regular file is
// mapped whole (unless the address space is limited, as by ulimit -v, and
// the file larger than a block), anything else (a pipe, a FIFO, /dev/stdin, a terminal) is read a
// block at a time; either way the label scanner of clustering/candidates.hpp reads the bytes.
//
// A read gives exactly the labels the file held at some moment, or fails
// with a read error: a regular file that shrinks while it is read (a
// writer that starts again, a truncation) fails the read, and so does one
// that is written in place or appended to (its size or its modification
// or status-change time moves; file_source.cpp says what that cannot see).
#pragma once

#include <cstddef>
#include <cstdint>

#include "clustering/candidates.hpp"
#include "clustering/count_inference.hpp"
#include "clustering/partitions.hpp"

namespace orvane {

// A mapped file is handed to the scanner this many bytes at a time, and the
// pages of each block leave the process when the scanner moves on to the
// next, so that the mapping never adds more than about a block to the
// run's memory. A block boundary costs the scanner the comparison of one or
// two candidates' text with the text before them (they are read label by
// label instead): half a percent more work on a chain of candidates of
// 100,000 items that mostly stay put, in proportion to a candidate's size.
inline constexpr std::size_t kMappedBlockBytes = std::size_t{32} << 20;

// For tests. beforeScan: called once the file is open (and, for a regular
// file, mapped), before the first byte is scanned, to change the file under
// the reader. released: called each time the pages of a mapped file before
// byte `offset` have left the process.
struct FileSourceHooks {
  void (*beforeScan)(int fd, void* context) = nullptr;
  void* context = nullptr;
  void (*released)(std::uint64_t offset, void* context) = nullptr;
};

// Allocates the table for nClusterings x nItems labels (before the file is
// opened, and without touching it), then reads the named file into it. Throws
// std::bad_alloc when the table cannot be allocated, its size in bytes not
// being representable included. Never fails otherwise: a file that cannot be
// opened or read yields `stop` openFailed or readFailed. The caller checks
// succeeded().
CandidatesRead readCandidates(const char* filename, std::uint32_t nClusterings,
                              std::uint32_t nItems, const FileSourceHooks& hooks = {});

// The same read into partitions as the candidates are scanned, without
// keeping their labels: what a run does. The room for every candidate's ids
// is allocated before the file is opened (and reported as the clustering
// table when it cannot be); an allocation that fails while the file is read
// throws OutOfMemory.
PartitionsRead readPartitions(const char* filename, std::uint32_t nClusterings,
                              std::uint32_t nItems, const FileSourceHooks& hooks = {});

// The same read of a file whose counts are not given: the whole file in
// memory (mapped, or a pipe's bytes gathered), its counts inferred
// (count_inference.hpp) into `counts`, and where they are, the file read
// into partitions from those bytes. Why it could not be opened or read is
// in counts.scan; the partitions are those of the file only where
// counts.outcome is counted and counts.scan failed in no read. Throws
// std::bad_alloc when the bytes of a pipe or the counting cannot be
// allocated, and once the counts are known (in `counts`) OutOfMemory as
// readPartitions.
PartitionsRead readPartitionsInferringCounts(const char* filename, CountsInferred& counts,
                                             const FileSourceHooks& hooks = {});

}  // namespace orvane
