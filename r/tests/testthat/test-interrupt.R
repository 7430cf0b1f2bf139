# A user's interrupt during a run: the run stops at its next poll, R sees
# an ordinary interrupt, and nothing of the run is left behind.
#
# The package lets a test signal SIGINT to R at the n-th poll of a run, as
# a Ctrl-C at that moment would; the poll then finds it pending.

signal_at_poll <- function(n) invisible(.Call(orvane:::C_orvane_signal_at_poll, as.integer(n)))

# "interrupted" when the call was interrupted, else its value.
interrupted_or <- function(expr) tryCatch(expr, interrupt = function(condition) "interrupted")

chain_draws <- function(n_draws, n_items, seed) {
  set.seed(seed)
  draws <- matrix(0L, n_draws, n_items)
  labels <- sample.int(12L, n_items, replace = TRUE)
  for (k in seq_len(n_draws)) {
    moved <- sample.int(n_items, 3L)
    labels[moved] <- sample.int(12L, 3L, replace = TRUE)
    draws[k, ] <- labels
  }
  draws
}

runs <- list(
  least_squares = function(draws) least_squares(draws)$draw,
  pair_probabilities = function(draws) pair_probabilities(draws)
)

test_that("an interrupt at any poll of a run stops it, and the next run is whole", {
  draws <- chain_draws(800L, 1600L, seed = 3)  # more labels than the copy makes between polls
  on.exit(signal_at_poll(0L))
  for (name in names(runs)) {
    run <- runs[[name]]
    expected <- run(draws)
    interrupted_polls <- 0L
    for (poll in 1:40) {
      signal_at_poll(poll)
      result <- interrupted_or(run(draws))
      signal_at_poll(0L)
      if (identical(result, "interrupted")) {
        interrupted_polls <- interrupted_polls + 1L
        expect_identical(run(draws), expected, label = paste(name, "after poll", poll))
      } else {
        expect_identical(result, expected, label = paste(name, "past the last poll"))
        break
      }
    }
    # The copy polls once, then each stage of the core at least once.
    expect_gte(interrupted_polls, 3L, label = name)
    expect_identical(interrupted_polls, poll - 1L, label = name)
  }
})

test_that("interrupted runs leave no memory behind", {
  statm <- "/proc/self/statm"
  skip_if_not(file.exists(statm), "no /proc/self/statm to read the resident memory from")
  resident_mib <- function() as.double(strsplit(readLines(statm), " ")[[1L]][[2L]]) * 4096 / 2^20
  # A table of 4 MiB and 3 million pair counts of 2 bytes. Only least_squares
  # is measured: pair_probabilities runs the same way, but each of its runs
  # also leaves R a 48 MiB matrix for the garbage collector.
  draws <- chain_draws(400L, 2500L, seed = 5)
  on.exit(signal_at_poll(0L))
  for (poll in 1:4) {  # the first runs grow the allocator's heaps to their working size
    signal_at_poll(poll)
    interrupted_or(least_squares(draws))
  }
  before <- resident_mib()
  for (i in 1:64) {
    signal_at_poll(1L + i %% 4L)
    expect_identical(interrupted_or(least_squares(draws)), "interrupted")
  }
  signal_at_poll(0L)
  # A run that kept only its table would leave 64 x 4 MiB.
  expect_lt(resident_mib() - before, 64)
})

test_that("an interrupt stops the search, the losses and the summary, and the next run is whole", {
  draws <- chain_draws(300L, 400L, seed = 7)
  found <- minimize_loss(draws)
  chosen <- least_squares(draws)
  on.exit(signal_at_poll(0L))
  runs <- list(
    minimize_loss = function() minimize_loss(draws)$labels,
    expected_loss = function() expected_loss(draws, draws, loss = "vi"),
    summary = function() summary(found)$items,
    plot = function() {
      grDevices::pdf(NULL)
      on.exit(grDevices::dev.off())
      plot(chosen, max_cells = 50)$cells
    }
  )
  for (name in names(runs)) {
    expected <- runs[[name]]()
    # The copy polls first, then the core at least once before it is done.
    for (poll in 1:3) {
      signal_at_poll(poll)
      expect_identical(interrupted_or(runs[[name]]()), "interrupted", label = paste(name, poll))
      signal_at_poll(0L)
      expect_identical(runs[[name]](), expected, label = paste(name, "after poll", poll))
    }
  }
})

test_that("an interrupt at any poll of the credible ball stops it, and the next run is whole", {
  draws <- chain_draws(300L, 400L, seed = 7)
  estimate <- minimize_loss(draws, loss = "vi")
  on.exit(signal_at_poll(0L))
  for (loss in c("vi", "binder")) {
    run <- function() unclass(credible_ball(draws, estimate, loss = loss))
    expected <- run()
    interrupted_polls <- 0L
    for (poll in 1:40) {
      signal_at_poll(poll)
      result <- interrupted_or(run())
      signal_at_poll(0L)
      if (!identical(result, "interrupted")) break
      interrupted_polls <- interrupted_polls + 1L
      expect_identical(run(), expected, label = paste(loss, "after poll", poll))
    }
    expect_identical(result, expected, label = paste(loss, "past the last poll"))
    # The core polls at least once, then once more when it is done.
    expect_gte(interrupted_polls, 2L, label = loss)
  }
})
