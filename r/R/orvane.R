# The least-squares draw and the pair probabilities of clustering draws.
#
# Both functions take the draws as a matrix or a data frame, one row per
# draw and one column per item, and leave the values to the compiled code,
# which copies them once into its own table and checks each as it goes.

least_squares <- function(draws) {
  x <- checked_draws(draws)
  chosen <- .Call(C_orvane_least_squares, x$values, x$n_draws)
  draw <- chosen[[1L]]
  structure(
    list(
      draw = draw,
      labels = row_labels(draws, draw),
      n_draws = x$n_draws,
      n_items = x$n_items,
      n_partitions = chosen[[2L]],
      draws = draws
    ),
    class = c("orvane_estimate", "orvane_clustering")
  )
}

pair_probabilities <- function(draws) {
  x <- checked_draws(draws)
  .Call(C_orvane_pair_probabilities, x$values, x$n_draws, x$item_names)
}

print.orvane_estimate <- function(x, ...) {
  cat(sprintf(
    "orvane least-squares estimate: draw %d of %d (%d %s, %d distinct %s)\n",
    x$draw, x$n_draws, x$n_items, if (x$n_items == 1L) "item" else "items",
    x$n_partitions, if (x$n_partitions == 1L) "partition" else "partitions"
  ))
  print_labels(x$labels, ...)
  invisible(x)
}

# The draws' shape and values as the compiled code takes them: a numeric
# matrix as it is, a data frame as its list of columns. Stops with an
# orvane error for anything else; the values themselves are checked as
# they are copied.
checked_draws <- function(draws) {
  if (is.data.frame(draws)) {
    for (j in seq_along(draws)) {
      column <- draws[[j]]
      if (!is.numeric(column) || !(is.integer(column) || is.double(column)) ||
          !is.null(dim(column))) {
        stop(sprintf(
          "orvane: draws[, %d] (column \"%s\") is %s, not a numeric column; labels must be whole numbers from 0 to 4294967295",
          j, names(draws)[[j]], described(column)
        ), call. = FALSE)
      }
    }
    values <- draws
    item_names <- names(draws)
  } else if (is.matrix(draws)) {
    if (!is.integer(draws) && !is.double(draws)) {
      stop(sprintf(
        "orvane: draws is a %s matrix, not a numeric one; labels must be whole numbers from 0 to 4294967295",
        typeof(draws)
      ), call. = FALSE)
    }
    values <- draws
    item_names <- colnames(draws)
  } else {
    stop(sprintf(
      "orvane: draws must be a matrix or a data frame, one row per draw and one column per item, not %s",
      described(draws)
    ), call. = FALSE)
  }
  n_draws <- nrow(draws)
  if (n_draws == 0L) {
    stop("orvane: draws has no rows: there is no draw to choose from", call. = FALSE)
  }
  list(values = values, n_draws = n_draws, n_items = ncol(draws), item_names = item_names)
}

# What a value is, for messages: "a factor", "a character vector", ...
described <- function(x) {
  if (is.null(x)) {
    return("NULL")
  }
  what <- if (is.factor(x)) {
    "factor"
  } else if (is.object(x)) {
    paste0("\"", class(x)[[1L]], "\" object")
  } else if (is.matrix(x)) {
    paste(typeof(x), "matrix")
  } else if (is.array(x)) {
    paste0(length(dim(x)), "-dimensional ", typeof(x), " array")
  } else if (is.list(x)) {
    "list"
  } else {
    paste(typeof(x), "vector")
  }
  paste(if (grepl("^[aeiou]", what)) "an" else "a", what)
}

# Row `draw` of the draws, as given: the values of a matrix's row, or of a
# data frame's row as one vector (integer when every column is), named by
# the item names when there are any. They are the values that were scored:
# `draws` is bound here to the value that was copied, and an R value is
# never changed in place while a binding holds it (R code that assigns to
# the caller's variable meanwhile, an event handler run while R is asked
# about interrupts say, makes a new value).
row_labels <- function(draws, draw) {
  if (is.data.frame(draws)) {
    labels <- unlist(lapply(draws, `[[`, draw))
    if (is.null(labels)) integer(0) else labels
  } else {
    draws[draw, ]
  }
}
