\name{summary.orvane_clustering}
\alias{summary.orvane_clustering}
\alias{print.summary.orvane_clustering}
\alias{plot.orvane_clustering}
\title{How Sure the Draws Are of an Estimate, and Its Heat Map}
\description{
  For an estimate (\code{\link{minimize_loss}}, \code{\link{least_squares}}):
  per cluster its size, per item its confidence, and a heat map of the
  pair probabilities with the items ordered by the estimate.
}
\usage{
\method{summary}{orvane_clustering}(object, \dots)

\method{print}{summary.orvane_clustering}(x, \dots)

\method{plot}{orvane_clustering}(x, max_cells = 1000,
     col = grDevices::hcl.colors(256, "Inferno"), outline = "cyan",
     main = NULL, \dots)
}
\arguments{
  \item{object, x}{an estimate, or (for \code{print}) its summary.}
  \item{max_cells}{the most cells a side of the picture, a whole number
    from 1: beyond it, groups of items share a cell holding their mean.}
  \item{col}{the colours, from pairs never together (first) to pairs
    always together (last).}
  \item{outline}{the colour of each cluster's outline.}
  \item{main}{the title; by default the counts of clusters and items.}
  \item{\dots}{passed on to \code{title} (\code{plot}); ignored otherwise.}
}
\details{
  An item's confidence is its mean pair probability with the other members
  of its cluster (NA for an item alone in its cluster); its nearest cluster
  is the other cluster with which its mean pair probability is the largest
  (the first on a tie; NA where there is no other). Each mean is the
  double nearest to an exact quotient of counts.

  The heat map orders the items cluster after cluster, in order of first
  appearance, and within a cluster by decreasing confidence, so that each
  cluster's surest items come first and those it is least sure of lie next
  to the next cluster. Each cluster's block on the diagonal is outlined.
  It is drawn with base graphics, pairs never together dark and pairs
  always together bright. Up to \code{max_cells} items a side each pair
  has its cell, the entry of \code{\link{pair_probabilities}}; beyond, each
  cell holds the mean of a block of items, made from the pair counts
  without the whole matrix of doubles.
}
\value{
  \code{summary}: a list of class \code{"summary.orvane_clustering"}:
  \item{clusters}{a data frame, a row per cluster: \code{cluster},
    \code{size}, \code{mean_confidence}, \code{least_confidence} and the
    \code{least_sure_item}.}
  \item{items}{a data frame, a row per item: \code{item} (its number, or
    its name), \code{cluster}, \code{confidence}, \code{nearest_cluster},
    \code{nearest_confidence}.}
  \item{order}{the items in the order of the heat map.}
  \item{cluster_starts}{per cluster the position in \code{order} of its
    first item, and last \code{n_items + 1}.}
  \item{estimate}{the estimate summarised.}
  Its print method shows the clusters and the items of least confidence.

  \code{plot}: invisibly, a list of the \code{cells} drawn (a symmetric
  matrix, row and column 1 at the top left), the \code{order},
  \code{cluster_starts} and \code{group_items}, the items a cell holds a
  side (the last group may hold fewer).
}
\seealso{
  \code{\link{minimize_loss}}, \code{\link{least_squares}},
  \code{\link{pair_probabilities}}.
}
\examples{
draws <- as.matrix(read.table(system.file("extdata", "uncertain-item.txt",
                                          package = "orvane")))
found <- minimize_loss(draws)
summary(found)      # item V8 is the one the clustering is least sure of
picture <- plot(found)
round(picture$cells, 2)
plot(least_squares(draws), max_cells = 4)   # groups of two items a cell
}
\keyword{cluster}
\keyword{hplot}
