\name{minimize_loss}
\alias{minimize_loss}
\alias{print.orvane_loss_minimum}
\title{The Clustering of Least Expected Loss}
\description{
  Searches, beyond the draws, for the clustering of least expected loss
  under them (see \code{\link{expected_loss}} for the losses), and says
  how far from the best it can be.
}
\usage{
minimize_loss(draws, loss = "binder", a = 1, b = 1)

\method{print}{orvane_loss_minimum}(x, \dots)
}
\arguments{
  \item{draws}{the draws, as for \code{\link{least_squares}}.}
  \item{loss, a, b}{the loss and Binder's weights, as for
    \code{\link{expected_loss}}.}
  \item{x}{a result of \code{minimize_loss}.}
  \item{\dots}{passed on to \code{print} for the labels.}
}
\details{
  The search is deterministic (the same answer on every machine and in
  every run), never worse than the best draw, and at least as good as
  moving single items from the best draw until no move improves. It starts
  from the best draws and from allocations of the items one at a time, and
  from each start improves by moves of single items, merges of two
  clusters and rebuilds of one, deciding every change on exact integers.
  The lower bound is the sum over the pairs of the cheaper of the two
  costs (Binder), or a bound from the concavity of the logarithm (VI): no
  clustering's expected loss is below it.

  The result keeps the draws (R shares them; nothing is copied), for its
  \code{summary} and \code{plot} (see \code{\link{summary.orvane_clustering}}).
  Errors are those of \code{\link{expected_loss}}.
}
\value{
  A list of class \code{c("orvane_loss_minimum", "orvane_clustering")}:
  \item{labels}{the clustering found, integers 1, 2, \dots in order of
    first appearance, named by the items where the draws name them.}
  \item{n_clusters}{its number of clusters.}
  \item{expected_loss}{its expected loss.}
  \item{best_draw}{the first draw of least expected loss (its row, from 1).}
  \item{best_draw_loss}{that draw's expected loss, never below
    \code{expected_loss}.}
  \item{lower_bound}{no clustering's expected loss is below it: the one
    found is at most \code{expected_loss - lower_bound} from the best.}
  \item{n_moves, n_merges, n_rebuilds, n_passes, n_starts}{what the search
    did over all its starts: items moved, clusters merged, clusters rebuilt,
    passes over the items, and starts.}
  \item{loss, a, b}{the loss and its weights.}
  \item{n_draws, n_items}{the size of the draws.}
  \item{draws}{the draws as given.}
  The print method shows the loss, the figures and up to 30 labels, and
  returns \code{x} invisibly.
}
\seealso{
  \code{\link{expected_loss}}, \code{\link{summary.orvane_clustering}},
  \code{\link{least_squares}}.
}
\examples{
draws <- as.matrix(read.table(system.file("extdata", "well-separated.txt",
                                          package = "orvane")))
found <- minimize_loss(draws)
found
c(found$expected_loss, found$best_draw_loss, found$lower_bound)
minimize_loss(draws, loss = "vi")$n_clusters
}
\keyword{cluster}
