# What the two functions return: types, names, shapes and exact values.

test_that("labels come back as the chosen row, in the input's type and with its names", {
  int <- rbind(c(5L, 5L, 9L), c(1L, 2L, 2L), c(7L, 7L, 3L))
  dbl <- rbind(c(4294967295, 4294967295, 0), c(1, 2, 2), c(3000000000, 3000000000, 1))
  named <- int
  colnames(named) <- c("a", "b", "c")
  cases <- list(
    list(int, 1L, c(5L, 5L, 9L)),
    list(dbl, 1L, c(4294967295, 4294967295, 0)),
    list(named, 1L, c(a = 5L, b = 5L, c = 9L)),
    list(data.frame(x = c(5L, 1L, 7L), y = c(5L, 2L, 7L)), 1L, c(x = 5L, y = 5L)),
    list(data.frame(x = c(5L, 1L, 7L), y = c(5, 2, 7)), 1L, c(x = 5, y = 5)),
    list(int[c(2, 3, 1), ], 2L, c(7L, 7L, 3L))
  )
  for (case in cases) {
    estimate <- least_squares(case[[1L]])
    expect_identical(estimate$draw, case[[2L]])
    expect_identical(estimate$labels, case[[3L]])
    expect_identical(estimate$n_partitions, 2L)
  }
})

test_that("no items: the first draw, empty labels, one partition, an empty matrix", {
  cases <- list(
    list(matrix(integer(0), 3, 0), integer(0)),
    list(matrix(double(0), 1, 0), double(0)),
    list(data.frame(row.names = 1:4), integer(0))
  )
  for (case in cases) {
    draws <- case[[1L]]
    estimate <- least_squares(draws)
    expect_identical(estimate$draw, 1L)
    expect_identical(estimate$labels, case[[2L]])
    expect_identical(estimate$n_items, 0L)
    expect_identical(estimate$n_draws, nrow(draws))
    expect_identical(estimate$n_partitions, 1L)
    expect_identical(dim(pair_probabilities(draws)), c(0L, 0L))
  }
})

test_that("the first draw of the best partition wins, with its own labels", {
  # Rows 2 and 4 group the items as the majority does, with other labels.
  draws <- rbind(c(1, 2, 3, 4), c(9, 9, 8, 8), c(1, 1, 1, 2), c(4, 4, 2, 2), c(5, 5, 6, 6))
  estimate <- least_squares(draws)
  expect_identical(estimate$draw, 2L)
  expect_identical(estimate$labels, c(9, 9, 8, 8))
  expect_identical(estimate$n_partitions, 3L)
  # A single draw or a single item.
  expect_identical(least_squares(rbind(c(3L, 1L, 3L)))$labels, c(3L, 1L, 3L))
  expect_identical(least_squares(matrix(c(8, 2, 5), 3, 1))$draw, 1L)
  expect_identical(pair_probabilities(matrix(c(8, 2, 5), 3, 1)), matrix(1, 1, 1))
})

test_that("one or two distinct partitions of a million items are chosen without the pair counts", {
  # Counting the pairs would take a terabyte: the choice is made from exact
  # integers instead.
  items <- seq_len(1e6L) - 1L
  one <- least_squares(matrix(7L, 1L, 1e6L))
  expect_identical(one$draw, 1L)
  expect_identical(one$labels, rep(7L, 1e6L))
  expect_identical(one$n_partitions, 1L)
  # Two distinct draws tie: the first wins; three, the one drawn twice.
  tied <- least_squares(rbind(items %% 5L, items %% 7L))
  expect_identical(c(tied$draw, tied$n_partitions), c(1L, 2L))
  heavier <- least_squares(rbind(items %% 5L, items %% 7L, (items %% 7L) + 10L))
  expect_identical(c(heavier$draw, heavier$n_partitions), c(2L, 2L))
  expect_identical(heavier$labels, items %% 7L)
})

test_that("the pair matrix is symmetric, named by the items, with ones on its diagonal", {
  set.seed(11)
  draws <- matrix(sample.int(3L, 40L * 9L, replace = TRUE), 40L)
  colnames(draws) <- letters[1:9]
  p <- pair_probabilities(draws)
  expect_identical(dimnames(p), list(letters[1:9], letters[1:9]))
  expect_identical(p, t(p))
  expect_identical(diag(p), setNames(rep(1, 9), letters[1:9]))
  expect_identical(p, exact_pair_probabilities(draws))
  df <- as.data.frame(draws)
  expect_identical(pair_probabilities(df), p)
  expect_null(dimnames(pair_probabilities(unname(draws))))
})

test_that("each entry is the count divided in extended precision, not R's division", {
  # 115 of 2051 draws put items 1 and 2 together: the extended quotient,
  # rounded to double, is one bit off R's double quotient.
  draws <- cbind(rep(1, 2051), c(rep(1, 115), rep(2, 1936)), rep(c(1, 2), length.out = 2051))
  p <- pair_probabilities(draws)
  expect_identical(p[1, 2], 0.056070209653827405)
  expect_false(p[1, 2] == 115 / 2051)
  expect_identical(p, exact_pair_probabilities(draws))
})

test_that("the estimate prints its draw, counts and labels", {
  estimate <- least_squares(rbind(c(1L, 1L, 2L), c(1L, 1L, 2L), c(1L, 2L, 2L)))
  expect_identical(capture.output(print(estimate)), c(
    "orvane least-squares estimate: draw 1 of 3 (3 items, 2 distinct partitions)",
    "labels:",
    "[1] 1 1 2"
  ))
  expect_identical(capture.output(print(least_squares(matrix(4294967295, 1, 1)))), c(
    "orvane least-squares estimate: draw 1 of 1 (1 item, 1 distinct partition)",
    "labels:",
    "[1] 4294967295"
  ))
  capture.output(printed <- withVisible(print(estimate)))
  expect_false(printed$visible)
  expect_identical(printed$value, estimate)
})
