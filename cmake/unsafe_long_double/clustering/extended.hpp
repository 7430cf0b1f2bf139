// Stands for clustering/extended.hpp in a build with
// ORVANE_UNSAFE_LONG_DOUBLE, which is for testing a port only: the
// extended precision is then this platform's long double whatever it is
// (binary128 on aarch64 Linux, binary64 on macOS), and the results may
// differ from those of x86-64, whose long double is the x87 80-bit format.
#pragma once

namespace orvane {

using Extended = long double;

}  // namespace orvane
