// Clustering tables for the tests of the core stages: random labels, with
// items that copy another item's labels (pairs that agree in every
// candidate), and chains of small moves.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include "clustering/candidates.hpp"
#include "clustering/label.hpp"

namespace testing_support {

using orvane::Label;

struct LabelMatrix {
  std::uint32_t nClusterings = 0;
  std::uint32_t nItems = 0;
  std::vector<Label> labels;  // row k, column i at k * nItems + i
  Label& at(std::uint32_t k, std::uint32_t i) { return labels[std::size_t{k} * nItems + i]; }
  Label at(std::uint32_t k, std::uint32_t i) const { return labels[std::size_t{k} * nItems + i]; }
  // The matrix as the stages read it.
  orvane::LabelTable table() const { return {labels.data(), nClusterings, nItems}; }
};

// Labels below nLabels, spread over the 32-bit range; each item after the
// first copies the labels of the item before it with probability 1/4.
inline LabelMatrix randomTable(std::mt19937& rng, std::uint32_t nClusterings, std::uint32_t nItems,
                               std::uint32_t nLabels) {
  LabelMatrix table{nClusterings, nItems, std::vector<Label>(std::size_t{nClusterings} * nItems)};
  for (std::uint32_t i = 0; i < nItems; ++i) {
    const bool copy = i != 0 && rng() % 4 == 0;
    for (std::uint32_t k = 0; k < nClusterings; ++k)
      table.at(k, i) =
          copy ? table.at(k, i - 1) : static_cast<Label>(rng() % nLabels) * 2654435761u;
  }
  return table;
}

// A chain: each candidate is the one before with up to `maxMoves` items moved
// to random clusters below nLabels, and now and then two clusters merged.
inline LabelMatrix chainTable(std::mt19937& rng, std::uint32_t nClusterings, std::uint32_t nItems,
                              std::uint32_t nLabels, std::uint32_t maxMoves) {
  LabelMatrix table{nClusterings, nItems, std::vector<Label>(std::size_t{nClusterings} * nItems)};
  std::vector<Label> state(nItems);
  for (Label& label : state) label = static_cast<Label>(rng() % nLabels);
  for (std::uint32_t k = 0; k < nClusterings; ++k) {
    const std::uint32_t moves = static_cast<std::uint32_t>(rng() % (maxMoves + 1));
    for (std::uint32_t m = 0; m < moves; ++m)
      state[rng() % nItems] = static_cast<Label>(rng() % nLabels);
    if (rng() % 10 == 0) {
      const Label from = static_cast<Label>(rng() % nLabels),
                  to = static_cast<Label>(rng() % nLabels);
      for (Label& label : state) label = label == from ? to : label;
    }
    for (std::uint32_t i = 0; i < nItems; ++i) table.at(k, i) = state[i];
  }
  return table;
}

// For every pair j < i in triangle order, the candidates whose labels of i
// and j are equal, straight from the labels.
inline std::vector<std::uint32_t> labelPairCounts(const LabelMatrix& table) {
  std::vector<std::uint32_t> counts;
  for (std::uint32_t i = 1; i < table.nItems; ++i)
    for (std::uint32_t j = 0; j < i; ++j) {
      std::uint32_t n = 0;
      for (std::uint32_t k = 0; k < table.nClusterings; ++k) n += table.at(k, i) == table.at(k, j);
      counts.push_back(n);
    }
  return counts;
}

}  // namespace testing_support
