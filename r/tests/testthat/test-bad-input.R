# Every input that is not a table of labels stops both functions with one
# message that says what and where. The first offending value is the first
# in reading order, draw by draw, whatever the layout in R's memory.

labels_rule <- "labels must be whole numbers from 0 to 4294967295"

bad_inputs <- list(
  list(rbind(c(1L, 2L, 3L), c(1L, NA, 3L)), "draws[2, 2] is NA"),
  list(rbind(c(1L, 2L, -7L), c(NA, 2L, 3L)), "draws[1, 3] is negative (-7)"),
  list(rbind(c(1, 2, 3), c(1, 2, NA)), "draws[2, 3] is NA"),
  list(rbind(c(1, NaN), c(1, 2)), "draws[1, 2] is NaN"),
  list(rbind(c(1, 2), c(-0.5, 2)), "draws[2, 1] is negative (-0.5)"),
  list(rbind(c(1, 2.5), c(-1, 2)), "draws[1, 2] is not a whole number (2.5)"),
  list(rbind(c(1, 2), c(3, Inf)), "draws[2, 2] is infinite (Inf)"),
  list(rbind(c(-Inf, 2), c(3, 4)), "draws[1, 1] is infinite (-Inf)"),
  list(rbind(c(0, 4294967296)), "draws[1, 2] exceeds 4294967295 (4294967296)"),
  list(rbind(c(1e300, 1)), "draws[1, 1] exceeds 4294967295 (1.0000000000000001e+300)"),
  list(rbind(c(1, 4294967295.5)), "draws[1, 2] exceeds 4294967295 (4294967295.5)"),
  list(data.frame(a = 1:3, b = c(1, NA, 2)), "draws[2, 2] is NA"),
  list(data.frame(a = c(1L, 2L, -1L), b = c(1, 2, 0.25)), "draws[3, 1] is negative (-1)"),
  list(data.frame(a = c(1, 2), b = c(1, 2))[0, ], "draws has no rows: there is no draw to choose from",
       exact = TRUE),
  list(matrix(integer(0), 0, 3), "draws has no rows: there is no draw to choose from", exact = TRUE),
  list(matrix(double(0), 0, 0), "draws has no rows: there is no draw to choose from", exact = TRUE),
  list(matrix("1", 2, 2), "draws is a character matrix, not a numeric one"),
  list(matrix(TRUE, 2, 2), "draws is a logical matrix, not a numeric one"),
  list(matrix(1i, 2, 2), "draws is a complex matrix, not a numeric one"),
  list(data.frame(a = 1:2, b = c("1", "2")),
       "draws[, 2] (column \"b\") is a character vector, not a numeric column"),
  list(data.frame(a = 1:2, b = factor(c("x", "y"))),
       "draws[, 2] (column \"b\") is a factor, not a numeric column"),
  list(data.frame(a = c(TRUE, FALSE), b = 1:2),
       "draws[, 1] (column \"a\") is a logical vector, not a numeric column"),
  list(data.frame(a = 1:2, d = as.Date(c("2024-01-01", "2024-01-02"))),
       "draws[, 2] (column \"d\") is a \"Date\" object, not a numeric column"),
  list(1:3, "draws must be a matrix or a data frame, one row per draw and one column per item, not an integer vector",
       exact = TRUE),
  list(list(1, 2), "draws must be a matrix or a data frame, one row per draw and one column per item, not a list",
       exact = TRUE),
  list(NULL, "draws must be a matrix or a data frame, one row per draw and one column per item, not NULL",
       exact = TRUE),
  list(array(1L, c(2, 2, 2)),
       "draws must be a matrix or a data frame, one row per draw and one column per item, not a 3-dimensional integer array",
       exact = TRUE)
)

test_that("every bad input stops both functions with its message", {
  for (case in bad_inputs) {
    expected <- paste0("orvane: ", case[[2L]])
    if (!isTRUE(case$exact)) expected <- paste0(expected, "; ", labels_rule)
    expect_identical(error_message(least_squares(case[[1L]])), expected)
    expect_identical(error_message(pair_probabilities(case[[1L]])), expected)
  }
})

test_that("values at the edges of the range are labels", {
  edges <- list(
    integer = rbind(c(0L, .Machine$integer.max), c(0L, 0L)),
    double = rbind(c(0, 4294967295), c(-0, 4294967295)),
    mixed_data_frame = data.frame(a = c(0L, 5L), b = c(4294967295, 4294967294))
  )
  for (form in names(edges)) {
    expect_identical(least_squares(edges[[form]])$n_draws, 2L, label = form)
    expect_identical(dim(pair_probabilities(edges[[form]])), c(2L, 2L), label = form)
  }
})

test_that("memory that cannot be had stops the run with an orvane error", {
  # A million items: 12 MiB of labels, but a terabyte of pair counts and 8 TB
  # for the matrix, which a system that checks its commitments refuses
  # (one that grants everything would let the run touch it). Three distinct
  # draws of hundreds of clusters each, so that the pairs must be counted.
  overcommit <- "/proc/sys/vm/overcommit_memory"
  skip_if_not(file.exists(overcommit) && readLines(overcommit) %in% c("0", "2"),
              "the system may grant allocations it cannot back")
  items <- seq_len(1e6L) - 1L
  draws <- rbind(items %% 300L, items %% 301L, items %% 302L)
  expect_identical(error_message(least_squares(draws)),
                   "orvane: out of memory: cannot allocate the pair counts of 1000000 items")
  expect_identical(error_message(pair_probabilities(draws)),
                   "orvane: out of memory: cannot allocate the pair matrix of 1000000 items")
})
