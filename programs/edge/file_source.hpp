// Reading the candidates file named on the command line: a regular file is
// mapped whole, anything else (a pipe, a FIFO, /dev/stdin, a terminal) is
// read a block at a time; either way the label scanner of
// clustering/candidates.hpp reads the bytes.
//
// A read gives exactly the labels the file held at some moment, or fails
// with a read error: a mapped file is read up to the size it had when it
// was mapped, wherever a writer that appends to it has got to since; a file
// that shrinks while it is read (a writer that starts again, a truncation)
// fails the read.
#pragma once

#include <cstdint>

#include "clustering/candidates.hpp"
#include "clustering/count_inference.hpp"
#include "clustering/partitions.hpp"

namespace orvane {

// For tests: called once the file is open (and, for a regular file, mapped),
// before the first byte is scanned, to change the file under the reader.
struct FileSourceHooks {
  void (*beforeScan)(int fd, void* context) = nullptr;
  void* context = nullptr;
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
