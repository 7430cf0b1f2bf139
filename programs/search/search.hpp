// orvane-search: the clustering of least expected loss under the candidates
// of a file (clustering/loss_search.hpp), printed as one line of labels.
//
//   orvane-search [OPTION]... candidates-filename [number-of-candidates number-of-items]
//
// GNU-style options, anywhere among the operands until "--": --loss=LOSS
// (or --loss LOSS; binder, the default, or vi), -a A and -b B (Binder's
// weights, -aA and -bB too), --verbose, --help, --version; a long option
// may be shortened to a prefix that names it alone. The file is read as
// orvane reads it, with the same lines and statuses for bad input; without
// the two counts they are inferred from it (clustering/count_inference.hpp).
// The statuses are orvane's (orvane.hpp); a command line outside the
// grammar gets a line saying why and a pointer to --help on stderr, status 1.
#pragma once

#include "output.hpp"

namespace orvane {

// The whole run; returns the exit status. No exception leaves it.
int runSearch(int argc, char** argv) noexcept;
// The same, writing to `out` and `err` in place of standard output and error.
int runSearch(int argc, char** argv, OutputStream& out, OutputStream& err) noexcept;

}  // namespace orvane
