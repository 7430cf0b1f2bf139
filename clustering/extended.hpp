// The extended precision that probabilities and scores are computed in.
#pragma once

#include <limits>

namespace orvane {

// Results are defined at a 64-bit significand (the x87 80-bit format that
// long double is on x86-64). Anywhere else long double would give other
// answers, so refuse to build rather than print them.
static_assert(std::numeric_limits<long double>::digits == 64,
              "orvane needs long double with a 64-bit significand (x86-64 80-bit extended "
              "precision); on this platform it would print different results");

using Extended = long double;

}  // namespace orvane
