# Runs the installed orvane package's tests (R_LIBS names the library) and
# fails when one fails or is skipped: here every test must run, the
# comparison with the command line included.
results <- as.data.frame(testthat::test_package("orvane", reporter = "summary"))
skipped <- results[results$skipped, "test"]
if (length(skipped) > 0L) {
  stop("skipped: ", paste(skipped, collapse = "; "))
}
