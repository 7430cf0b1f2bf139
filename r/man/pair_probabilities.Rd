\name{pair_probabilities}
\alias{pair_probabilities}
\title{The Pair Probabilities of Clustering Draws}
\description{
  For every pair of items, the fraction of draws that give the two the
  same label: the estimate, from a sampler's draws, of the probability
  that the two belong to one cluster.
}
\usage{
pair_probabilities(draws)
}
\arguments{
  \item{draws}{the draws, as for \code{\link{least_squares}}: a numeric
    matrix or data frame with one row per draw and one column per item,
    each value a whole number from 0 to 4294967295.}
}
\details{
  Entry \eqn{(i, j)} is \eqn{c / K}, where \eqn{c} of the \eqn{K} draws
  give items \eqn{i} and \eqn{j} the same label, divided in x87 extended
  precision and then rounded to double. That is the double the orvane
  command line prints (as \code{"\%4.2f"}) and scores with; for a few
  counts it differs in the last bit from R's \code{c / K}, which rounds
  once.

  The values are checked as for \code{\link{least_squares}}, with the same
  errors.
}
\value{
  The symmetric \eqn{N \times N}{N x N} matrix of pair probabilities for
  \eqn{N} items, with 1 on the diagonal; its row and column names are the
  column names of \code{draws}, if there are any.
}
\seealso{
  \code{\link{least_squares}}, \code{\link{orvane-package}}.
}
\examples{
draws <- rbind(c(1, 1, 2),
               c(5, 5, 9),
               c(1, 2, 2))
pair_probabilities(draws)
}
\keyword{cluster}
