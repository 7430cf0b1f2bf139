// The whole choice on labels in memory: what the command line, the R
// package and the Python module all call once the labels are read.
//
// The candidates are given as a table of labels, candidate after candidate;
// the result is the least-squares candidate, bit for bit the one the command
// line chooses for the same labels, or the matrix of pair probabilities,
// each entry the double the command line prints from.
#pragma once

#include <cstdint>
#include <exception>
#include <new>
#include <vector>

#include "clustering/label.hpp"

namespace orvane {

// The candidates' labels: candidate k gives item i the label
// labels[k * nItems + i]. The table is only read.
struct LabelTable {
  const Label* labels = nullptr;
  std::uint32_t nClusterings = 0;  // the number of candidates
  std::uint32_t nItems = 0;
};

// Asked between the stages of a run and now and then within the long ones
// (at least every few milliseconds of work); when `requested` returns true
// the run ends by throwing Interrupted, having freed what it allocated.
struct InterruptCheck {
  bool (*requested)(void* context) = nullptr;
  void* context = nullptr;
};

struct Interrupted : std::exception {
  const char* what() const noexcept override { return "interrupted"; }
};

// What a run could not allocate.
enum class Allocation {
  clusteringTable,  // the labels of the candidates as read
  pairCounts,       // the pair counts, nItems (nItems - 1) / 2 of them
  partitions,       // the distinct partitions and the item-major columns
  scores,           // the sums and scores of the distinct partitions
  resultLabels,     // the labels of the chosen candidate
};

struct OutOfMemory : std::bad_alloc {
  explicit OutOfMemory(Allocation a) : allocation(a) {}
  const char* what() const noexcept override { return "out of memory"; }
  Allocation allocation;
};

// The chosen candidate.
struct Estimate {
  std::uint32_t candidate = 0;  // its index, from 0, in the table's order
  std::vector<Label> labels;    // its labels, as given
  std::uint32_t nDistinct = 0;  // the distinct partitions among all candidates
};

// The first candidate of least score (see clustering/least_squares.hpp).
// Needs table.nClusterings > 0. Throws OutOfMemory or Interrupted.
Estimate leastSquares(const LabelTable& table, const InterruptCheck& interrupt = {});

// Writes the nItems x nItems matrix of pair probabilities to `matrix`
// (nItems * nItems doubles; symmetric, so row- and column-major alike): entry
// (i, j) the fraction of candidates that give items i and j the same label,
// divided in extended precision and rounded to double; the diagonal 1.
// Needs table.nClusterings > 0. Throws OutOfMemory or Interrupted.
void pairProbabilityMatrix(const LabelTable& table, double* matrix,
                           const InterruptCheck& interrupt = {});

}  // namespace orvane
