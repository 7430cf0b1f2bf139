// Inputs for the micro-benchmarks: chains of draws like a sampler's, as
// candidates text and as a clustering table. Seeded, so every run measures
// the same bytes.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "clustering/candidates.hpp"
#include "clustering/label.hpp"

namespace micro {

using orvane::Label;

struct Chain {
  std::uint32_t nClusterings = 0;
  std::uint32_t nItems = 0;
  std::vector<Label> labels;  // candidate after candidate
  orvane::LabelTable table() const { return {labels.data(), nClusterings, nItems}; }
};

// Each draw moves 1 to maxMoves items of the one before to random clusters
// among nClusters; cluster c is written as the label value
// labelOf(c) = c * 2654435761 + 12345 (ten digits, mostly) when wideLabels,
// else 1 + c.
inline Chain chain(std::uint32_t nClusterings, std::uint32_t nItems, std::uint32_t nClusters,
                   std::uint32_t maxMoves, bool wideLabels, std::uint64_t seed = 1) {
  std::mt19937_64 rng(seed);
  Chain c{nClusterings, nItems, {}};
  c.labels.reserve(std::size_t{nClusterings} * nItems);
  std::vector<std::uint32_t> state(nItems);
  for (auto& s : state) s = static_cast<std::uint32_t>(rng() % nClusters);
  for (std::uint32_t k = 0; k < nClusterings; ++k) {
    const std::uint32_t moves = 1 + static_cast<std::uint32_t>(rng() % maxMoves);
    for (std::uint32_t m = 0; m < moves; ++m)
      state[rng() % nItems] = static_cast<std::uint32_t>(rng() % nClusters);
    for (std::uint32_t s : state) c.labels.push_back(wideLabels ? s * 2654435761u + 12345u : s + 1);
  }
  return c;
}

// One candidate per line, labels separated by one blank.
inline std::string text(const Chain& c) {
  std::string out;
  for (std::uint32_t k = 0; k < c.nClusterings; ++k) {
    for (std::uint32_t i = 0; i < c.nItems; ++i) {
      if (i != 0) out += ' ';
      out += std::to_string(c.labels[std::size_t{k} * c.nItems + i]);
    }
    out += '\n';
  }
  return out;
}

}  // namespace micro
