// dpm_sampler: a collapsed Gibbs sampler of a Dirichlet-process mixture of
// multivariate Gaussians, which writes its draws as orvane reads them. It
// makes benchmark data that looks like a real sampler's output: one draw per
// sweep, so nearly every draw is a new partition and a few items move.
//
//   dpm_sampler [OPTION...] DATASET >DRAWS
//
//   --draws K     draws written, one per sweep after the burn-in (default 1000)
//   --burn-in B   sweeps run before the first draw (default 1000)
//   --seed S      seed of the generator, 0 .. 2^64 - 1 (default 1)
//   --alpha A     concentration of the Dirichlet process (default 1)
//   --kappa K0    prior precision of a cluster mean, in units of the cluster's
//                 own covariance (default 0.2)
//   --psi P       scale of the inverse-Wishart prior, Psi0 = P I (default 0.2)
//   --nu N0       degrees of freedom of that prior, a whole number from the
//                 number of columns on (default: columns + 2, so that the
//                 prior mean of a cluster's covariance is Psi0)
//
// DATASET holds one item per line, its values separated by blanks, the same
// number on every line. Each column is standardised (centred, divided by
// its standard deviation) before sampling. With the defaults and nu0 = D + 2
// a cluster's covariance has prior mean Psi0 = 0.2 I, a fifth of the data's
// variance in every column, and its mean prior covariance Psi0 / kappa0 = I,
// spread as the data are.
//
// The model (z_i the cluster of item i, x_i its standardised values, D the
// number of columns):
//   partition ~ Chinese restaurant process with concentration alpha
//   cluster covariance Sigma ~ inverse-Wishart(Psi0, nu0)
//   cluster mean mu | Sigma ~ Normal(0, Sigma / kappa0)
//   x_i | z_i, mu, Sigma ~ Normal(mu, Sigma)
// The means and covariances are integrated out. A sweep visits the items in
// order; each is taken out of its cluster and put back into an existing
// cluster k with weight n_k t(x_i | cluster k's members) or into a new one
// with weight alpha t(x_i | prior), t the multivariate Student t posterior
// predictive of the Normal-inverse-Wishart model (Neal 2000, algorithm 3).
//
// Output: after the burn-in, one line per sweep, the labels of the items
// separated by single blanks and ended by "\n". A label is the sampler's
// slot of the cluster, counted from 1: a cluster keeps its label while it
// lives, and a new cluster takes the lowest label free, as samplers do.
// stderr gets one summary line: the distinct partitions (label values
// aside), the clusters per draw and the items moved per draw (items whose
// cluster at the end of the sweep is not the one they were in at its start).
//
// Exit status: 0 done; 1 a bad command line, or a prior so extreme for the
// data (--psi 1e-300, say) that the arithmetic breaks down, found during
// the run (the draws already written stay written); 2 the dataset cannot be
// read or is malformed; 3 out of memory; 4 the draws cannot be written.
//
// The same seed gives the same bytes on every machine: the generator is
// xoshiro256** seeded by splitmix64 (no standard distribution), and the
// logarithm and exponential are computed below from +, -, *, / and exact
// scaling by powers of two only, which IEEE 754 rounds alike everywhere,
// where the C library's log, exp and lgamma may differ in the last bit
// between libraries and versions. The build keeps a * b + c as two
// roundings (no fused multiply-add).
#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace {

// ---- Arithmetic that is the same on every machine ----

constexpr double kLn2Hi = 6.93147180369123816490e-01;  // ln 2 to 32 bits: k * kLn2Hi is exact
constexpr double kLn2Lo = 1.90821492927058770002e-10;  // ln 2 - kLn2Hi
constexpr double kInverseLn2 = 1.44269504088896338700;
constexpr double kPi = 3.14159265358979323846;
constexpr double kSqrtHalf = 0.70710678118654752440;

// The natural logarithm of a finite x > 0, within a few units in the last
// place. x = m 2^e with m in [sqrt(1/2), sqrt(2)); log m = 2 atanh(s),
// s = (m - 1) / (m + 1), |s| < 0.172, by its series to s^25 (the next term
// is below 2^-60 of the sum).
double logOf(double x) {
  // 1 / (2k + 1) for k = 0 .. 12
  static constexpr double kOdd[13] = {1.0,      1.0 / 3,  1.0 / 5,  1.0 / 7,  1.0 / 9,
                                      1.0 / 11, 1.0 / 13, 1.0 / 15, 1.0 / 17, 1.0 / 19,
                                      1.0 / 21, 1.0 / 23, 1.0 / 25};
  int e = 0;
  double m = std::frexp(x, &e);
  if (m < kSqrtHalf) {
    m *= 2;
    --e;
  }
  const double s = (m - 1) / (m + 1);
  const double s2 = s * s;
  double series = kOdd[12];
  for (int k = 11; k >= 0; --k) series = series * s2 + kOdd[k];
  const double exponent = e;
  return exponent * kLn2Hi + (2 * s * series + exponent * kLn2Lo);
}

// e^x for x <= 0 (the sampler takes exponentials of log weights less their
// maximum only), within a few units in the last place. x = k ln 2 + r with
// |r| <= ln 2 / 2; e^r by its Taylor series to r^14.
double expOf(double x) {
  // 1 / j! for j = 0 .. 14, each factorial exact in a double
  static constexpr auto kInverseFactorial = [] {
    std::array<double, 15> inverse{};
    double factorial = 1;
    for (std::size_t j = 0; j < inverse.size(); ++j) {
      if (j > 0) factorial *= static_cast<double>(j);
      inverse[j] = 1 / factorial;
    }
    return inverse;
  }();
  if (x < -746) return 0;  // e^x is below half the least subnormal
  const double k = std::nearbyint(x * kInverseLn2);
  const double r = (x - k * kLn2Hi) - k * kLn2Lo;
  double series = kInverseFactorial[14];
  for (std::size_t j = 14; j-- > 0;) series = series * r + kInverseFactorial[j];
  return std::ldexp(series, static_cast<int>(k));
}

// ---- The generator ----

// xoshiro256** (Blackman and Vigna), its state filled by splitmix64 from
// the seed, as its authors recommend.
class Generator {
 public:
  explicit Generator(std::uint64_t seed) {
    for (auto& word : state_) {
      seed += 0x9e3779b97f4a7c15;
      std::uint64_t z = seed;
      z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9;
      z = (z ^ (z >> 27)) * 0x94d049bb133111eb;
      word = z ^ (z >> 31);
    }
  }

  std::uint64_t next() {
    const std::uint64_t result = rotl(state_[1] * 5, 7) * 9;
    const std::uint64_t t = state_[1] << 17;
    state_[2] ^= state_[0];
    state_[3] ^= state_[1];
    state_[1] ^= state_[2];
    state_[0] ^= state_[3];
    state_[2] ^= t;
    state_[3] = rotl(state_[3], 45);
    return result;
  }

  // A uniform double in [0, 1): the top 53 bits over 2^53.
  double uniform() { return static_cast<double>(next() >> 11) * 0x1p-53; }

 private:
  static std::uint64_t rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
  std::uint64_t state_[4];
};

// ---- The dataset ----

struct Dataset {
  std::string path;  // for messages
  std::size_t nItems = 0;
  std::size_t nColumns = 0;
  std::vector<double> values;  // item-major: item i's column c at i * nColumns + c
};

[[noreturn]] void fail(int status, const std::string& message) {
  std::fprintf(stderr, "dpm_sampler: %s\n", message.c_str());
  std::exit(status);
}

// The length of the decimal number that `text` starts with (0 where it
// starts with none): an optional minus, digits with at most one point among
// them, an optional exponent. (std::from_chars for double is missing from
// libc++, which macOS compiles with.)
std::size_t decimalLength(std::string_view text) {
  std::size_t at = text.starts_with('-') ? 1 : 0, digits = 0;
  auto digitAt = [&](std::size_t i) { return i < text.size() && text[i] >= '0' && text[i] <= '9'; };
  for (; digitAt(at); ++at) ++digits;
  if (at < text.size() && text[at] == '.')
    for (++at; digitAt(at); ++at) ++digits;
  if (digits == 0) return 0;
  if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
    std::size_t exponent = at + 1;
    if (exponent < text.size() && (text[exponent] == '+' || text[exponent] == '-')) ++exponent;
    if (digitAt(exponent)) {
      for (at = exponent; digitAt(at);) ++at;
    }
  }
  return at;
}

// The value of a decimal number of decimalLength's form, correctly rounded
// by strtod (the "C" locale: the program sets none).
double decimalValue(std::string_view number) {
  return std::strtod(std::string(number).c_str(), nullptr);
}

Dataset readDataset(const char* path) {
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr)
    fail(2, std::string(path) + ": cannot open the file: " + std::strerror(errno));
  std::string text;
  char block[65536];
  std::size_t got = 0;
  while ((got = std::fread(block, 1, sizeof block, file)) > 0) text.append(block, got);
  const bool readError = std::ferror(file) != 0;
  std::fclose(file);
  if (readError) fail(2, std::string(path) + ": cannot read the file");

  Dataset data;
  data.path = path;
  std::size_t lineNumber = 0;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string_view line(text.data() + start, end - start);
    start = end + 1;
    ++lineNumber;
    const std::string where = std::string(path) + ": line " + std::to_string(lineNumber);
    std::size_t columns = 0;
    std::size_t at = 0;
    while (true) {
      while (at < line.size() && (line[at] == ' ' || line[at] == '\t' || line[at] == '\r')) ++at;
      if (at == line.size()) break;
      const std::size_t length = decimalLength(line.substr(at));
      const std::size_t next = at + length;
      const bool ends =
          next == line.size() || line[next] == ' ' || line[next] == '\t' || line[next] == '\r';
      const double value = length == 0 ? 0 : decimalValue(line.substr(at, length));
      if (length == 0 || !ends || !std::isfinite(value))
        fail(2, where + ": \"" + std::string(line.substr(at, 40)) + "\" is not a number");
      data.values.push_back(value);
      ++columns;
      at = next;
    }
    if (columns == 0) fail(2, where + ": an empty line");
    if (data.nItems == 0) data.nColumns = columns;
    if (columns != data.nColumns)
      fail(2, where + ": " + std::to_string(columns) + " values, the first line has " +
                  std::to_string(data.nColumns));
    ++data.nItems;
  }
  if (data.nItems < 2) fail(2, std::string(path) + ": fewer than two items");
  return data;
}

// Centres each column and divides it by its standard deviation (with
// n - 1), summing in item order.
void standardise(Dataset& data, const char* path) {
  const std::size_t d = data.nColumns;
  for (std::size_t c = 0; c < d; ++c) {
    double sum = 0;
    for (std::size_t i = 0; i < data.nItems; ++i) sum += data.values[i * d + c];
    const double mean = sum / static_cast<double>(data.nItems);
    double squares = 0;
    for (std::size_t i = 0; i < data.nItems; ++i) {
      const double deviation = data.values[i * d + c] - mean;
      squares += deviation * deviation;
    }
    const double sd = std::sqrt(squares / static_cast<double>(data.nItems - 1));
    if (!(sd > 0))
      fail(2, std::string(path) + ": column " + std::to_string(c + 1) + " is constant");
    for (std::size_t i = 0; i < data.nItems; ++i)
      data.values[i * d + c] = (data.values[i * d + c] - mean) / sd;
  }
}

// ---- The model ----

struct Prior {
  double alpha = 1;
  double kappa0 = 0.2;
  double psi0 = 0.2;
  std::size_t nu0 = 0;  // 0: the number of columns + 2
};

// One cluster: its members' sums, and the Student t posterior predictive
// made from them. Its mean is m = sum / kappa_n, its scale matrix
// Sigma = Psi_n (kappa_n + 1) / (kappa_n nu) with
// Psi_n = Psi0 + sum of x x' - sum sum' / kappa_n (the prior mean being 0),
// nu = nu0 + n - D + 1 degrees of freedom; Sigma is held by its Cholesky
// factor L, with the reciprocals of its diagonal.
struct Cluster {
  std::size_t size = 0;
  std::uint64_t serial = 0;      // which cluster this is: never reused, unlike the slot
  std::vector<double> sum;       // D
  std::vector<double> products;  // D x D, the lower triangle used
  std::vector<double> mean;      // D
  std::vector<double> factor;    // D x D lower triangle of L, row-major
  std::vector<double> inverseDiagonal;
  double logConstant = 0;  // log of the density's factor in front of the kernel
  double halfPower = 0;    // (nu + D) / 2
  double nu = 0;
};

class Sampler {
 public:
  Sampler(const Dataset& data, const Prior& prior, std::uint64_t seed)
      : data_(data), d_(data.nColumns), prior_(prior), generator_(seed) {
    nu0_ = prior.nu0 != 0 ? prior.nu0 : d_ + 2;
    // log Gamma(j / 2) for j = 1 .. nu0 + n + 1 by Gamma(a + 1) = a Gamma(a).
    logGammaHalf_.assign(nu0_ + data.nItems + 3, 0);
    logGammaHalf_[1] = 0.5 * logOf(kPi);
    for (std::size_t j = 1; j + 2 < logGammaHalf_.size(); ++j)
      logGammaHalf_[j + 2] = logGammaHalf_[j] + logOf(static_cast<double>(j) / 2);
    logCount_.assign(data.nItems + 1, 0);
    for (std::size_t n = 1; n <= data.nItems; ++n) logCount_[n] = logOf(static_cast<double>(n));
    logAlpha_ = logOf(prior.alpha);
    deviation_.resize(d_);
    empty_ = makeCluster();
    refresh(empty_);
    // Every item starts in one cluster.
    clusters_.push_back(makeCluster());
    clusters_[0].serial = nextSerial_++;
    assignment_.assign(data.nItems, 0);
    for (std::size_t i = 0; i < data.nItems; ++i) add(clusters_[0], i);
    refresh(clusters_[0]);
  }

  // One sweep: every item in order taken out and put back at random. An
  // item that was alone and draws a new cluster stays where it was, the
  // same cluster under the same label: the partition has not changed.
  void sweep() {
    for (std::size_t i = 0; i < data_.nItems; ++i) {
      const std::size_t home = assignment_[i];
      remove(clusters_[home], i);
      const bool alone = clusters_[home].size == 0;
      if (!alone) refresh(clusters_[home]);
      const std::size_t to = choose(i, alone ? home : lowestFreeSlot());
      Cluster& into = clusters_[to];
      if (into.size == 0 && to != home) into.serial = nextSerial_++;
      add(into, i);
      refresh(into);
      assignment_[i] = to;
    }
  }

  const std::vector<std::size_t>& assignment() const { return assignment_; }
  std::uint64_t serialOf(std::size_t item) const { return clusters_[assignment_[item]].serial; }
  std::size_t clusterCount() const {
    return static_cast<std::size_t>(std::count_if(clusters_.begin(), clusters_.end(),
                                                  [](const Cluster& c) { return c.size > 0; }));
  }

 private:
  Cluster makeCluster() const {
    Cluster c;
    c.sum.assign(d_, 0);
    c.products.assign(d_ * d_, 0);
    c.mean.assign(d_, 0);
    c.factor.assign(d_ * d_, 0);
    c.inverseDiagonal.assign(d_, 0);
    return c;
  }

  const double* item(std::size_t i) const { return data_.values.data() + i * d_; }

  void add(Cluster& c, std::size_t i) {
    const double* x = item(i);
    ++c.size;
    for (std::size_t a = 0; a < d_; ++a) {
      c.sum[a] += x[a];
      for (std::size_t b = 0; b <= a; ++b) c.products[a * d_ + b] += x[a] * x[b];
    }
  }

  // An emptied cluster's sums are set to 0, not left with what rounding
  // kept of its members, so that a new cluster in its slot starts clean.
  void remove(Cluster& c, std::size_t i) {
    const double* x = item(i);
    --c.size;
    for (std::size_t a = 0; a < d_; ++a) {
      c.sum[a] = c.size == 0 ? 0 : c.sum[a] - x[a];
      for (std::size_t b = 0; b <= a; ++b)
        c.products[a * d_ + b] = c.size == 0 ? 0 : c.products[a * d_ + b] - x[a] * x[b];
    }
  }

  // Remakes the predictive of c from its sums.
  void refresh(Cluster& c) const {
    const double n = static_cast<double>(c.size);
    const double kappa = prior_.kappa0 + n;
    const std::size_t nuWhole = nu0_ + c.size + 1 - d_;
    c.nu = static_cast<double>(nuWhole);
    const double scale = (kappa + 1) / (kappa * c.nu);
    for (std::size_t a = 0; a < d_; ++a) c.mean[a] = c.sum[a] / kappa;
    // Cholesky factorisation of Sigma, row by row.
    double logDeterminant = 0;
    for (std::size_t a = 0; a < d_; ++a) {
      for (std::size_t b = 0; b <= a; ++b) {
        double entry = c.products[a * d_ + b] - c.sum[a] * c.sum[b] / kappa;
        if (a == b) entry += prior_.psi0;
        entry *= scale;
        for (std::size_t k = 0; k < b; ++k) entry -= c.factor[a * d_ + k] * c.factor[b * d_ + k];
        if (a == b) {
          // Psi_n is Psi0 plus a scatter matrix, positive definite, unless
          // Psi0 is so small that rounding in the scatter matrix outweighs it.
          if (!(entry > 0))
            extremePrior("a cluster's scale matrix is not positive definite in floating point");
          const double root = std::sqrt(entry);
          c.factor[a * d_ + a] = root;
          c.inverseDiagonal[a] = 1 / root;
          logDeterminant += 2 * logOf(root);
        } else {
          c.factor[a * d_ + b] = entry * c.inverseDiagonal[b];
        }
      }
    }
    // log Gamma((nu + D) / 2) - log Gamma(nu / 2) - D / 2 log(nu pi) - log|Sigma| / 2
    c.halfPower = (c.nu + static_cast<double>(d_)) / 2;
    c.logConstant = logGammaHalf_[nuWhole + d_] - logGammaHalf_[nuWhole] -
                    static_cast<double>(d_) / 2 * logOf(c.nu * kPi) - logDeterminant / 2;
  }

  // log t(x_i | c): solves L y = x_i - m, q = y'y.
  double logPredictive(const Cluster& c, std::size_t i) {
    const double* x = item(i);
    double q = 0;
    for (std::size_t a = 0; a < d_; ++a) {
      double v = x[a] - c.mean[a];
      for (std::size_t b = 0; b < a; ++b) v -= c.factor[a * d_ + b] * deviation_[b];
      v *= c.inverseDiagonal[a];
      deviation_[a] = v;
      q += v * v;
    }
    return c.logConstant - c.halfPower * logOf(1 + q / c.nu);
  }

  [[noreturn]] void extremePrior(const char* what) const {
    fail(1, data_.path + ": the prior is too extreme for these values: " + what);
  }

  // The slot a new cluster takes: the lowest free one, or one past the last.
  std::size_t lowestFreeSlot() const {
    for (std::size_t k = 0; k < clusters_.size(); ++k)
      if (clusters_[k].size == 0) return k;
    return clusters_.size();
  }

  // Draws the slot item i goes to: a live cluster's, or newSlot for a new
  // cluster.
  std::size_t choose(std::size_t i, std::size_t newSlot) {
    logWeights_.clear();
    slots_.clear();
    for (std::size_t k = 0; k < clusters_.size(); ++k) {
      const Cluster& c = clusters_[k];
      if (c.size == 0) continue;
      logWeights_.push_back(logCount_[c.size] + logPredictive(c, i));
      slots_.push_back(k);
    }
    logWeights_.push_back(logAlpha_ + logPredictive(empty_, i));
    slots_.push_back(newSlot);

    for (double w : logWeights_)
      if (!std::isfinite(w)) extremePrior("the weights of an item's clusters are not all finite");
    const double top = *std::max_element(logWeights_.begin(), logWeights_.end());
    double total = 0;
    for (double& w : logWeights_) {
      w = expOf(w - top);
      total += w;
    }
    // The first weight whose running sum passes u; where rounding leaves u
    // at the total, the last weight above 0.
    const double u = generator_.uniform() * total;
    std::size_t pick = logWeights_.size();
    double cumulative = 0;
    for (std::size_t k = 0; k < logWeights_.size(); ++k) {
      cumulative += logWeights_[k];
      if (u < cumulative) {
        pick = k;
        break;
      }
    }
    if (pick == logWeights_.size())
      while (logWeights_[--pick] == 0) continue;
    const std::size_t slot = slots_[pick];
    if (slot == clusters_.size()) clusters_.push_back(makeCluster());
    return slot;
  }

  const Dataset& data_;
  std::size_t d_;
  Prior prior_;
  std::size_t nu0_ = 0;
  Generator generator_;
  std::vector<double> logGammaHalf_, logCount_;
  double logAlpha_ = 0;
  Cluster empty_;  // the prior predictive, for a new cluster
  std::vector<Cluster> clusters_;
  std::vector<std::size_t> assignment_;
  std::uint64_t nextSerial_ = 0;
  std::vector<double> deviation_, logWeights_;
  std::vector<std::size_t> slots_;
};

// ---- Command line and output ----

struct Options {
  std::size_t draws = 1000;
  std::size_t burnIn = 1000;
  std::uint64_t seed = 1;
  Prior prior;
  const char* dataset = nullptr;
};

[[noreturn]] void usage(const std::string& problem) {
  std::fprintf(stderr,
               "dpm_sampler: %s\n"
               "usage: dpm_sampler [--draws K] [--burn-in B] [--seed S] [--alpha A] "
               "[--kappa K0] [--psi P] [--nu N0] DATASET\n",
               problem.c_str());
  std::exit(1);
}

std::uint64_t wholeNumber(std::string_view name, std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size())
    usage(std::string(name) + " takes a whole number, not \"" + std::string(text) + "\"");
  return value;
}

double positiveNumber(std::string_view name, std::string_view text) {
  const double value = decimalLength(text) == text.size() ? decimalValue(text) : 0;
  if (text.empty() || !(value > 0) || !std::isfinite(value))
    usage(std::string(name) + " takes a positive number, not \"" + std::string(text) + "\"");
  return value;
}

Options parseOptions(int argc, char** argv) {
  Options options;
  for (int a = 1; a < argc; ++a) {
    const std::string_view arg = argv[a];
    if (arg.size() > 2 && arg.substr(0, 2) == "--") {
      if (a + 1 == argc) usage(std::string(arg) + " needs a value");
      const std::string_view value = argv[++a];
      if (arg == "--draws") {
        options.draws = wholeNumber(arg, value);
      } else if (arg == "--burn-in") {
        options.burnIn = wholeNumber(arg, value);
      } else if (arg == "--seed") {
        options.seed = wholeNumber(arg, value);
      } else if (arg == "--alpha") {
        options.prior.alpha = positiveNumber(arg, value);
      } else if (arg == "--kappa") {
        options.prior.kappa0 = positiveNumber(arg, value);
      } else if (arg == "--psi") {
        options.prior.psi0 = positiveNumber(arg, value);
      } else if (arg == "--nu") {
        options.prior.nu0 = wholeNumber(arg, value);
        if (options.prior.nu0 == 0) usage("--nu must be at least the number of columns");
      } else {
        usage("unknown option " + std::string(arg));
      }
    } else if (options.dataset == nullptr) {
      options.dataset = argv[a];
    } else {
      usage("more than one dataset");
    }
  }
  if (options.dataset == nullptr) usage("no dataset");
  if (options.draws == 0) usage("--draws must be at least 1");
  return options;
}

// The per-draw figures of the summary line.
class Summary {
 public:
  void record(const std::vector<std::size_t>& assignment, std::size_t clusters, std::size_t moved) {
    // The partition with its clusters numbered in order of first appearance.
    std::vector<std::uint32_t> first(assignment.size() + 1, 0);
    std::string canonical;
    std::uint32_t next = 0;
    for (std::size_t slot : assignment) {
      if (first[slot] == 0) first[slot] = ++next;
      const std::uint32_t label = first[slot];
      canonical.append(reinterpret_cast<const char*>(&label), sizeof label);
    }
    partitions_.insert(std::move(canonical));
    clusters_.push_back(clusters);
    moved_.push_back(moved);
  }

  void print(const char* dataset, std::size_t nItems) const {
    const auto sortedCopy = [](std::vector<std::size_t> v) {
      std::sort(v.begin(), v.end());
      return v;
    };
    const auto clusters = sortedCopy(clusters_);
    const auto moved = sortedCopy(moved_);
    const std::size_t n = clusters.size();
    double movedSum = 0;
    for (std::size_t m : moved_) movedSum += static_cast<double>(m);
    const double draws = static_cast<double>(n);
    std::fprintf(stderr,
                 "dpm_sampler: %s: %zu draws x %zu items; %zu distinct partitions (%.1f %%); "
                 "clusters per draw min %zu, median %zu, max %zu; items moved per draw "
                 "min %zu, median %zu, max %zu, mean %.2f (%.2f %% of the items)\n",
                 dataset, n, nItems, partitions_.size(),
                 100.0 * static_cast<double>(partitions_.size()) / draws, clusters.front(),
                 clusters[n / 2], clusters.back(), moved.front(), moved[n / 2], moved.back(),
                 movedSum / draws, 100.0 * movedSum / draws / static_cast<double>(nItems));
  }

 private:
  std::set<std::string> partitions_;
  std::vector<std::size_t> clusters_, moved_;
};

void writeOrFail(const std::string& text) {
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size())
    fail(4, std::string("write error: standard output: ") + std::strerror(errno));
}

int run(int argc, char** argv) {
  const Options options = parseOptions(argc, argv);
  Dataset data = readDataset(options.dataset);
  standardise(data, options.dataset);
  if (options.prior.nu0 != 0 && options.prior.nu0 < data.nColumns)
    usage("--nu must be at least the number of columns (" + std::to_string(data.nColumns) + ")");

  Sampler sampler(data, options.prior, options.seed);
  for (std::size_t s = 0; s < options.burnIn; ++s) sampler.sweep();

  Summary summary;
  std::vector<std::uint64_t> before(data.nItems);
  std::string line;
  char number[24];
  for (std::size_t s = 0; s < options.draws; ++s) {
    for (std::size_t i = 0; i < data.nItems; ++i) before[i] = sampler.serialOf(i);
    sampler.sweep();
    std::size_t moved = 0;
    for (std::size_t i = 0; i < data.nItems; ++i) moved += before[i] != sampler.serialOf(i);
    line.clear();
    for (std::size_t slot : sampler.assignment()) {
      const auto [end, error] = std::to_chars(number, number + sizeof number, slot + 1);
      (void)error;  // 24 characters hold any std::size_t
      if (!line.empty()) line += ' ';
      line.append(number, end);
    }
    line += '\n';
    writeOrFail(line);
    summary.record(sampler.assignment(), sampler.clusterCount(), moved);
  }
  if (std::fflush(stdout) != 0 || std::ferror(stdout))
    fail(4, std::string("write error: standard output: ") + std::strerror(errno));
  summary.print(options.dataset, data.nItems);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::bad_alloc&) {
    fail(3, "out of memory");
  }
}
