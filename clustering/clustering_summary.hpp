// How sure the draws are of a clustering, cluster by cluster and item by
// item, and the order of the items for a heat map of the pair
// probabilities.
//
// An item's confidence is its mean pair probability with the other members
// of its cluster: (sum over those members j of c_ij) / (K (n - 1)), n the
// cluster's size; its nearest cluster is the other cluster with which its
// mean pair probability, (sum over that cluster's members j of c_ij) /
// (K m), is the largest (the first such cluster on a tie). Each mean is
// the double nearest to the exact quotient of integers, and the largest is
// found on the exact quotients.
#pragma once

#include <cstdint>
#include <vector>

#include "clustering/candidates.hpp"
#include "clustering/interrupt.hpp"
#include "clustering/label.hpp"
#include "clustering/loss_search.hpp"

namespace orvane {

struct ClusteringSummary {
  // Per item its cluster, numbered 0, 1, ... in order of first appearance.
  std::vector<std::uint32_t> clusterOf;
  std::vector<std::uint32_t> clusterSizes;  // per cluster
  // Per item: its confidence (NaN when it is alone in its cluster), its
  // nearest cluster and the mean pair probability with it (nClusters and NaN
  // when there is no other cluster).
  std::vector<double> confidence;
  std::vector<std::uint32_t> nearestCluster;
  std::vector<double> nearestConfidence;
  // The items in the order of a heat map: cluster after cluster in order
  // of first appearance, and within a cluster by decreasing confidence (by
  // the exact quotients; by index on a tie), so that each cluster's surest
  // items come first and the ones it is least sure of lie next to the next
  // cluster. clusterStarts[c] is the position in `order` of cluster c's
  // first item; clusterStarts[nClusters] is nItems.
  std::vector<std::uint32_t> order;
  std::vector<std::uint32_t> clusterStarts;
};

// The summary of the clustering `labels` (nItems labels, as one draw's)
// under the draws, its sums from the pair counts or the draws as the
// search takes them (the same values either way). Needs
// draws.nClusterings > 0. Throws std::invalid_argument without draws,
// OutOfMemory, Interrupted.
ClusteringSummary summarizeClustering(const LabelTable& draws, const Label* labels,
                                      const InterruptCheck& interrupt = {},
                                      MemberSums memberSums = MemberSums::automatic);

}  // namespace orvane
