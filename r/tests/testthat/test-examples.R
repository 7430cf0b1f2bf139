# The shipped examples give what their .expected files say the command line
# prints, whichever way the draws are handed over.

test_that("every shipped example gives the command line's result and matrix", {
  examples <- shipped_examples()
  expect_gte(length(examples), 4L)
  for (example in examples) {
    draws <- read_draws(example$file, example$n_draws, example$n_items)
    inputs <- list(double = draws, data_frame = as.data.frame(draws))
    if (all(draws <= .Machine$integer.max)) {
      inputs$integer <- matrix(as.integer(draws), nrow(draws))
      inputs$integer_data_frame <- as.data.frame(inputs$integer)
    }
    for (form in names(inputs)) {
      label <- paste(example$name, form)
      estimate <- least_squares(inputs[[form]])
      expect_identical(label_line(estimate$labels), example$stdout, label = label)
      expect_identical(estimate$n_draws, example$n_draws, label = label)
      expect_identical(estimate$n_items, example$n_items, label = label)
      expect_identical(matrix_lines(pair_probabilities(inputs[[form]])), example$stderr,
                       label = label)
    }
  }
})

test_that("the uncertain item's example: draw, partitions and labels as documented", {
  draws <- as.matrix(read.table(file.path(examples_dir(), "uncertain-item.txt")))
  estimate <- least_squares(draws)
  expect_s3_class(estimate, "orvane_estimate")
  expect_identical(estimate$draw, 1L)
  expect_identical(estimate$n_partitions, 2L)
  expect_identical(estimate$labels, c(V1 = 1L, V2 = 1L, V3 = 1L, V4 = 1L,
                                      V5 = 2L, V6 = 2L, V7 = 2L, V8 = 1L))
  p <- pair_probabilities(draws)
  expect_identical(p[8, 1:7], c(V1 = 0.6, V2 = 0.6, V3 = 0.6, V4 = 0.6,
                                V5 = 0.4, V6 = 0.4, V7 = 0.4))
})
