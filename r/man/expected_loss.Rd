\name{expected_loss}
\alias{expected_loss}
\title{The Expected Loss of Clusterings under the Draws}
\description{
  The expected loss, under the draws, of each of the given clusterings: a
  user's estimate, a ground truth, the draws themselves, or the labels of
  an estimate.
}
\usage{
expected_loss(draws, clusterings, loss = "binder", a = 1, b = 1)
}
\arguments{
  \item{draws}{the draws, as for \code{\link{least_squares}}: a matrix or
    data frame with one row per draw and one column per item.}
  \item{clusterings}{one clustering, a numeric vector of a label per item;
    or rows of them, a matrix or data frame with one row per clustering
    and one column per item; or an estimate (\code{\link{minimize_loss}},
    \code{\link{least_squares}}), whose labels are taken. Labels are whole
    numbers from 0 to 4294967295, of which only which items share one
    matters.}
  \item{loss}{\code{"binder"}, Binder's loss, or \code{"vi"}, the
    variation of information.}
  \item{a, b}{Binder's weights, finite numbers above 0: \code{a} the cost
    of splitting a pair that a draw joins, \code{b} of joining a pair that
    a draw splits. The variation of information has none: leave them 1.}
}
\details{
  With \eqn{p_{ij}} the pair probability of items \eqn{i} and \eqn{j}
  (see \code{\link{pair_probabilities}}) and \eqn{d_{ij} = 1} where the
  clustering \eqn{z} puts them together, else 0, Binder's loss sums over
  the pairs \eqn{i < j}, not normalised,
  \deqn{E(z) = \sum_{i<j} a\,p_{ij}\,(1 - d_{ij}) + b\,(1 - p_{ij})\,d_{ij}.}{E(z) = sum over i < j of a p_ij (1 - d_ij) + b (1 - p_ij) d_ij.}
  It is computed on exact integers and reported as the double nearest to
  its exact value. With \code{a = b = 1} it is the score of
  \code{\link{least_squares}} less a constant.

  The variation of information, in bits, is the mean over the draws
  \eqn{d} of \eqn{H(z) + H(d) - 2 I(z, d)}; it is computed on fixed-point
  integers of 40 fractional bits, and the value reported lies within a
  small stated bound (far below \eqn{10^{-9}} for real draws) of the exact
  one.

  Bad input stops the function with an error naming the first offending
  value: the draws as for \code{\link{least_squares}}, then the
  clusterings (\code{clusterings[row, column]}, or \code{clusterings[i]}
  for one clustering given as a vector), a clustering of another number of
  items, an unknown loss, a weight that is not a finite number above 0.
}
\value{
  A numeric vector, one expected loss per clustering.
}
\seealso{
  \code{\link{minimize_loss}}, \code{\link{pair_probabilities}}.
}
\examples{
draws <- rbind(c(1, 1, 2), c(7, 7, 3), c(1, 2, 2))
expected_loss(draws, c(1, 1, 2))                    # 2/3
expected_loss(draws, rbind(c(1, 1, 1), c(1, 2, 3)), a = 1, b = 2)   # 4 and 1
expected_loss(draws, draws, loss = "vi")            # each draw's loss
}
\keyword{cluster}
