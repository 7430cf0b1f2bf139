# Writes the numeric columns of three of R's datasets as the sampler reads
# them: one item per line, the values of its columns separated by single
# blanks, as R prints them (15 significant digits, so the recorded decimals
# come out as they were recorded), no header.
#
#   Rscript bench/sampler/export_datasets.R DIRECTORY
#
# iris.txt      150 x 4: Sepal.Length Sepal.Width Petal.Length Petal.Width
# faithful.txt  272 x 2: eruptions waiting
# quakes.txt   1000 x 4: lat long depth mag (stations, a count that grows
#                        with mag, is left out)
args <- commandArgs(trailingOnly = TRUE)
if (length(args) != 1) stop("usage: Rscript export_datasets.R DIRECTORY")
columns <- list(
  iris = c("Sepal.Length", "Sepal.Width", "Petal.Length", "Petal.Width"),
  faithful = c("eruptions", "waiting"),
  quakes = c("lat", "long", "depth", "mag"))
for (name in names(columns)) {
  values <- get(name, envir = as.environment("package:datasets"))[, columns[[name]]]
  write.table(values, file.path(args[[1]], paste0(name, ".txt")), quote = FALSE,
              row.names = FALSE, col.names = FALSE, eol = "\n")
}
