// The exact sums of the selection without the pair counts, for few distinct
// partitions of many items.
//
// The count of a pair is the number of candidates that join it, so the sum of
// the counts over the pairs that partition d joins is
//   S(d) = sum over distinct partitions e of w_e J(e, d),
// where w_e is the number of candidates with partition e and J(e, d) the
// number of pairs that both e and d join: the sum over the cells of the table
// crossing e with d of C(n, 2), n the cell's items. Likewise the sum of the
// squares of the counts is the sum over d of w_d S(d), and d's joined pairs
// are J(d, d). So D (D + 1) / 2 crossings of the D distinct partitions, each
// one pass over the items, give the exact scores of all of them; where D^2
// is small beside the candidates times the items, that is far less than
// counting every pair, and needs no memory per pair.
#pragma once

#include <cstdint>

#include "clustering/interrupt.hpp"
#include "clustering/partitions.hpp"
#include "clustering/same_pair_sums.hpp"

namespace orvane {

// Whether the crossings cost less than counting the pairs (and reading the
// counts back) for nDistinct partitions of nItems items over nClusterings
// candidates, of at most mostClusters clusters each.
bool crossingsCheaper(std::uint32_t nClusterings, std::uint32_t nItems, std::uint32_t nDistinct,
                      std::uint32_t mostClusters);

// The same-pair sums of every distinct partition, and the sum of the squares
// of all pair counts, from the crossings. Needs the exact range of the
// selection (nClusterings^2 x nPairs below 2^62). Throws std::bad_alloc when
// memory runs out, Interrupted when asked to.
template <class Id>
SamePairSums sumSamePairsByCrossings(const Partitions<Id>& partitions, std::uint64_t& squares,
                                     const InterruptCheck& interrupt = {});

}  // namespace orvane
