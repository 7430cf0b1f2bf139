# The package against the command line on a few hundred generated inputs:
# each is written to a candidates file and run through the built orvane
# (the path in the environment variable ORVANE), which must print the
# labels of the draw least_squares chose and, with -p, the matrix that
# pair_probabilities gives, entry for entry. The matrix is also checked bit
# for bit against the counts of the draws, and the draw against the rule
# that ties go to the earlier draw. Both come out the same with the portable
# kernels forced.

# Fresh label values for every draw: the partition stays, the names change.
relabelled <- function(labels, pool) {
  values <- unique(labels)
  sample(pool, length(values))[match(labels, values)]
}

# A sampler's chain: a few items move per draw, now and then a new cluster
# opens, some draws repeat the one before, and labels may be renamed.
chain <- function(n_draws, n_items, n_clusters, moves, stay = 0.2, rename = 0.1,
                  pool = seq_len(60)) {
  labels <- sample.int(n_clusters, n_items, replace = TRUE)
  draws <- matrix(0, n_draws, n_items)
  for (k in seq_len(n_draws)) {
    if (runif(1) >= stay) {
      moved <- sample.int(n_items, min(n_items, moves))
      labels[moved] <- sample.int(n_clusters + 1L, length(moved), replace = TRUE)
      if (runif(1) < rename) labels <- relabelled(labels, pool)
    }
    draws[k, ] <- labels
  }
  draws
}

random_table <- function(n_draws, n_items, n_labels) {
  matrix(sample.int(n_labels, n_draws * n_items, replace = TRUE), n_draws, n_items)
}

# Every single-item move of a base partition of equal clusters, each draw
# with fresh label values, in a random order: by symmetry all of them have
# the same score. Computed, the scores are sums of the same terms in other
# orders, which may round apart; with two clusters of 2^m items there are
# 2^(m + 1) draws, every term is exact, and so the scores tie exactly and
# the first draw must win.
single_moves <- function(n_clusters, size, pool) {
  base <- rep(seq_len(n_clusters), each = size)
  moves <- list()
  for (i in seq_along(base)) {
    for (to in setdiff(seq_len(n_clusters), base[[i]])) {
      labels <- base
      labels[[i]] <- to
      moves[[length(moves) + 1L]] <- relabelled(labels, pool)
    }
  }
  do.call(rbind, moves[sample.int(length(moves))])
}

big_pool <- c(0, 1, 2147483647, 2147483648, 4294967294, 4294967295,
              floor(runif(200, 0, 4294967296)))

generated_inputs <- function() {
  set.seed(20240611)
  inputs <- list()
  add <- function(kind, draws) inputs[[length(inputs) + 1L]] <<- list(kind = kind, draws = draws)
  for (i in 1:110) {
    add("chain", chain(sample(c(2:30, 100, 250), 1), sample(1:40, 1), sample(2:6, 1),
                       sample(1:3, 1), stay = runif(1, 0, 0.8)))
  }
  for (i in 1:80) {
    add("random", random_table(sample(1:60, 1), sample(1:25, 1), sample(1:5, 1)))
  }
  for (i in 1:20) {
    add("exact ties", single_moves(2, sample(c(2, 4, 8, 16), 1), pool = big_pool))
  }
  for (i in 1:30) {
    add("symmetric", single_moves(sample(3:4, 1), sample(2:5, 1), pool = big_pool))
  }
  for (i in 1:40) {
    add("large labels", chain(sample(5:80, 1), sample(2:30, 1), sample(2:5, 1), 2,
                              rename = 0.6, pool = big_pool))
  }
  for (n_items in c(0, 1, 2)) {
    for (n_draws in c(1, 2, 7)) add("edge", random_table(n_draws, n_items, 2))
  }
  add("65537+ draws", chain(70001, 7, 3, 1, stay = 0.5, rename = 0.3, pool = big_pool))
  inputs
}

write_candidates <- function(draws, path) {
  lines <- if (ncol(draws) == 0L) {
    rep("", nrow(draws))
  } else {
    text <- matrix(sprintf("%.0f", draws), nrow(draws))
    do.call(paste, c(lapply(seq_len(ncol(text)), function(j) text[, j]), sep = " "))
  }
  writeLines(lines, path)
}

test_that("the command line chooses and prints what the package returns", {
  orvane <- Sys.getenv("ORVANE")
  skip_if(orvane == "", "ORVANE (the path of the built orvane) is not set")
  inputs <- generated_inputs()
  expect_gte(length(inputs), 290L)
  path <- tempfile(fileext = ".txt")
  err <- tempfile(fileext = ".err")
  on.exit(unlink(c(path, err)))
  for (n in seq_along(inputs)) {
    draws <- inputs[[n]]$draws
    label <- sprintf("input %d (%s, %d x %d)", n, inputs[[n]]$kind, nrow(draws), ncol(draws))
    write_candidates(draws, path)
    out <- system2(orvane, c("-p", path, nrow(draws), ncol(draws)), stdout = TRUE, stderr = err)
    expect_null(attr(out, "status"), label = label)

    estimate <- least_squares(draws)
    expect_identical(out, label_line(estimate$labels), label = label)
    expect_identical(estimate$labels, draws[estimate$draw, ], label = label)
    keys <- partition_keys(draws)
    expect_identical(estimate$draw, match(keys[[estimate$draw]], keys), label = label)
    expect_identical(estimate$n_partitions, length(unique(keys)), label = label)
    if (inputs[[n]]$kind == "exact ties") {
      expect_identical(estimate$n_partitions, nrow(draws), label = label)
      expect_identical(estimate$draw, 1L, label = label)
    }
    if (all(draws <= .Machine$integer.max)) {
      integer_draws <- matrix(as.integer(draws), nrow(draws))
      expect_identical(least_squares(integer_draws)$draw, estimate$draw, label = label)
    }

    p <- pair_probabilities(draws)
    expect_identical(readLines(err), if (ncol(draws) == 0L) character(0) else matrix_lines(p),
                     label = label)
    expect_identical(p, exact_pair_probabilities(draws), label = label)
  }
})

# Runs from now on take the portable kernels (TRUE) or the processor's
# fastest (FALSE); returns whether they were forced before.
force_portable_kernels <- function(forced) {
  .Call(orvane:::C_orvane_force_portable_kernels, forced)
}

test_that("the portable kernels choose and count what the fastest do", {
  inputs <- generated_inputs()
  fast <- lapply(inputs, function(input) {
    list(least_squares(input$draws), pair_probabilities(input$draws))
  })
  before <- force_portable_kernels(TRUE)
  on.exit(force_portable_kernels(before))
  expect_true(force_portable_kernels(TRUE))
  for (n in seq_along(inputs)) {
    draws <- inputs[[n]]$draws
    label <- sprintf("input %d (%s, %d x %d)", n, inputs[[n]]$kind, nrow(draws), ncol(draws))
    expect_identical(least_squares(draws), fast[[n]][[1L]], label = label)
    expect_identical(pair_probabilities(draws), fast[[n]][[2L]], label = label)
  }
})
