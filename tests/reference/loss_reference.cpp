/*
 * Computes clustering losses, distances between clusterings and a credible ball by brute force,
 * looping over pairs of items and over the draws. The Binder losses are exact fractions: Rational
 * sits on the signed big integers of BigInt, ofDouble turns the weights into fractions without
 * rounding, and isNearestDouble then judges whether a double is the correct rounding of such a
 * fraction. The greedy search reruns the full exact loss for each candidate move, while the
 * information-based distances use long double logarithms. Functions that average over draws need
 * at least one row.
 */
#include "reference/loss_reference.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace reference {

BigInt::BigInt(long long v) {
  negative_ = v < 0;
  // The negation is done in unsigned arithmetic because the most negative long long has no
  // positive counterpart; its magnitude 2^63 still comes out right. Words are stored lowest first,
  // and zero leaves the vector empty.
  unsigned long long m =
      v < 0 ? 0ull - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
  while (m != 0) {
    words_.push_back(static_cast<std::uint32_t>(m));
    m >>= 32;
  }
}

BigInt BigInt::fromUnsigned(unsigned long long high, unsigned long long low) {
  BigInt r;
  for (unsigned long long part : {low, high}) {
    r.words_.push_back(static_cast<std::uint32_t>(part));
    r.words_.push_back(static_cast<std::uint32_t>(part >> 32));
  }
  // Small values leave zero words at the top, which must go before the number is compared.
  r.trim();
  return r;
}

// Restores the one form per value that the comparisons rely on: no zero word at the top, and zero
// held as an empty vector that is never negative.
void BigInt::trim() {
  while (!words_.empty() && words_.back() == 0) words_.pop_back();
  if (words_.empty()) negative_ = false;
}

int BigInt::compareMagnitude(const std::vector<std::uint32_t>& x,
                             const std::vector<std::uint32_t>& y) {
  // More words means a larger magnitude only because both sides are trimmed.
  if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
  for (std::size_t k = x.size(); k-- > 0;)
    if (x[k] != y[k]) return x[k] < y[k] ? -1 : 1;
  return 0;
}

std::vector<std::uint32_t> BigInt::addMagnitude(const std::vector<std::uint32_t>& x,
                                                const std::vector<std::uint32_t>& y) {
  // The extra word takes the last carry; callers trim it when it stays zero.
  std::vector<std::uint32_t> r(std::max(x.size(), y.size()) + 1, 0);
  std::uint64_t carry = 0;
  for (std::size_t k = 0; k < r.size(); ++k) {
    const std::uint64_t v = carry + (k < x.size() ? x[k] : 0) + (k < y.size() ? y[k] : 0);
    r[k] = static_cast<std::uint32_t>(v);
    carry = v >> 32;
  }
  return r;
}

// Needs x >= y in magnitude, since a borrow left after the top word would be lost. operator+
// compares first and swaps the operands when necessary.
std::vector<std::uint32_t> BigInt::subtractMagnitude(const std::vector<std::uint32_t>& x,
                                                     const std::vector<std::uint32_t>& y) {
  std::vector<std::uint32_t> r(x.size(), 0);
  std::int64_t borrow = 0;
  for (std::size_t k = 0; k < x.size(); ++k) {
    std::int64_t v = static_cast<std::int64_t>(x[k]) - (k < y.size() ? y[k] : 0) - borrow;
    borrow = v < 0;
    if (v < 0) v += std::int64_t{1} << 32;
    r[k] = static_cast<std::uint32_t>(v);
  }
  return r;
}

BigInt BigInt::operator+(const BigInt& o) const {
  BigInt r;
  if (negative_ == o.negative_) {
    r.words_ = addMagnitude(words_, o.words_);
    r.negative_ = negative_;
  } else if (compareMagnitude(words_, o.words_) >= 0) {
    r.words_ = subtractMagnitude(words_, o.words_);
    r.negative_ = negative_;
  } else {
    r.words_ = subtractMagnitude(o.words_, words_);
    r.negative_ = o.negative_;
  }
  r.trim();
  return r;
}

BigInt BigInt::operator-() const {
  BigInt r = *this;
  // Zero keeps its sign, otherwise compare would see two different zeros.
  if (!r.zero()) r.negative_ = !r.negative_;
  return r;
}

BigInt BigInt::operator-(const BigInt& o) const { return *this + (-o); }

BigInt BigInt::operator*(const BigInt& o) const {
  BigInt r;
  r.words_.assign(words_.size() + o.words_.size() + 1, 0);
  for (std::size_t i = 0; i < words_.size(); ++i) {
    std::uint64_t carry = 0;
    // Goes on past the last word of o until the carry is spent. The sum cannot overflow:
    // (2^32-1)^2 + 2(2^32-1) is exactly 2^64-1.
    for (std::size_t j = 0; j < o.words_.size() || carry != 0; ++j) {
      const std::uint64_t v = r.words_[i + j] + carry +
                              (j < o.words_.size() ? std::uint64_t{words_[i]} * o.words_[j] : 0);
      r.words_[i + j] = static_cast<std::uint32_t>(v);
      carry = v >> 32;
    }
  }
  r.negative_ = negative_ != o.negative_;
  r.trim();
  return r;
}

BigInt BigInt::shifted(unsigned bits) const {
  BigInt r = *this;
  // One doubling per bit, so the cost grows with the shift; ofDouble asks for at most 1074 with a
  // finite input.
  for (unsigned k = 0; k < bits; ++k) r = r + r;
  return r;
}

int compare(const BigInt& x, const BigInt& y) {
  // Differing signs settle the order at once, because zero is never negative.
  if (x.negative_ != y.negative_) return x.negative_ ? -1 : 1;
  const int m = BigInt::compareMagnitude(x.words_, y.words_);
  return x.negative_ ? -m : m;
}

std::string BigInt::text() const {
  std::vector<std::uint32_t> m = words_;
  std::string digits;
  // Long division by 10 from the top word down, one decimal digit per pass, lowest digit first. As
  // rest is below 10, each quotient fits in 32 bits. The sign is appended last so that the
  // reversal puts it in front.
  while (!m.empty()) {
    std::uint64_t rest = 0;
    for (std::size_t k = m.size(); k-- > 0;) {
      const std::uint64_t v = rest << 32 | m[k];
      m[k] = static_cast<std::uint32_t>(v / 10);
      rest = v % 10;
    }
    digits.push_back(static_cast<char>('0' + rest));
    while (!m.empty() && m.back() == 0) m.pop_back();
  }
  if (digits.empty()) digits.push_back('0');
  if (negative_) digits.push_back('-');
  std::reverse(digits.begin(), digits.end());
  return digits;
}

// Splits a finite double into mantissa times 2^exponent and puts a negative power into the
// denominator. For 0.5 the biased exponent is 1022, so the result is 2^52 / 2^53; fractions are
// not reduced.
Rational Rational::ofDouble(double x) {
  std::uint64_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  const bool negative = bits >> 63 != 0;
  const int biased = static_cast<int>(bits >> 52 & 0x7ff);
  std::uint64_t mantissa = bits & ((std::uint64_t{1} << 52) - 1);
  int exponent = -1074;
  // Normal numbers have an implicit leading bit; subnormals lack it and share the exponent -1074
  // with the smallest normals.
  if (biased != 0) {
    mantissa |= std::uint64_t{1} << 52;
    exponent = biased - 1075;
  }
  Rational r;
  r.num = BigInt(static_cast<long long>(mantissa));
  if (negative) r.num = -r.num;
  if (exponent >= 0) {
    r.num = r.num.shifted(static_cast<unsigned>(exponent));
  } else {
    r.den = BigInt(1).shifted(static_cast<unsigned>(-exponent));
  }
  return r;
}

Rational Rational::operator+(const Rational& o) const {
  // Keeping a shared denominator stops it from growing with each term of a long sum, as nothing
  // here reduces fractions.
  if (compare(den, o.den) == 0) return {num + o.num, den};
  return {num * o.den + o.num * den, den * o.den};
}
Rational Rational::operator-(const Rational& o) const {
  if (compare(den, o.den) == 0) return {num - o.num, den};
  return {num * o.den - o.num * den, den * o.den};
}
Rational Rational::operator*(const Rational& o) const { return {num * o.num, den * o.den}; }

// Cross-multiplying keeps the order only while both denominators are positive.
int compare(const Rational& x, const Rational& y) { return compare(x.num * y.den, y.num * x.den); }
bool operator==(const Rational& x, const Rational& y) { return compare(x, y) == 0; }

namespace {

Rational distance(const Rational& x, const Rational& y) {
  const Rational d = x - y;
  return d.num.negative() ? Rational{-d.num, d.den} : d;
}

}  // namespace

// Checks v against its two neighbours only, which is enough because the distance to x grows
// steadily on either side of x. An infinite neighbour is skipped.
bool isNearestDouble(const Rational& x, double v) {
  if (!std::isfinite(v)) return false;
  const Rational here = distance(x, Rational::ofDouble(v));
  for (const double other : {std::nextafter(v, HUGE_VAL), std::nextafter(v, -HUGE_VAL)}) {
    if (!std::isfinite(other)) continue;
    const int c = compare(here, distance(x, Rational::ofDouble(other)));
    if (c > 0) return false;
    // On a tie the even mantissa wins. For x = 1 + 2^-53, halfway between 1 and 1 + 2^-52, v = 1
    // passes and the upper neighbour, whose last bit is set, fails.
    if (c == 0) {
      std::uint64_t bits;
      std::memcpy(&bits, &v, sizeof bits);
      if ((bits & 1) != 0) return false;
    }
  }
  return true;
}

std::uint32_t pairCount(const Table& draws, std::uint32_t i, std::uint32_t j) {
  std::uint32_t c = 0;
  for (std::uint32_t t = 0; t < draws.nRows; ++t) c += draws.row(t)[i] == draws.row(t)[j];
  return c;
}

Rational binderLoss(const Table& draws, const std::uint32_t* z, double a, double b) {
  const Rational ra = Rational::ofDouble(a), rb = Rational::ofDouble(b);
  const Rational one{1, 1};
  Rational sum{0, 1};
  for (std::uint32_t i = 0; i < draws.nItems; ++i) {
    for (std::uint32_t j = i + 1; j < draws.nItems; ++j) {
      const Rational p{pairCount(draws, i, j), draws.nRows};
      const Rational d{z[i] == z[j] ? 1 : 0, 1};
      // A pair costs a * p when z splits it and b * (1 - p) when z joins it. With a = b = 1 and a
      // pair together in 3 of 4 draws, splitting costs 3/4 and joining 1/4.
      sum = sum + (ra * p * (one - d) + rb * (one - p) * d);
    }
  }
  return sum;
}

// Takes the cheaper choice for each pair on its own, so no clustering can have a lower loss. The
// bound may be out of reach, since the separate choices need not form a consistent clustering.
Rational binderBound(const Table& draws, double a, double b) {
  const Rational ra = Rational::ofDouble(a), rb = Rational::ofDouble(b);
  const Rational one{1, 1};
  Rational sum{0, 1};
  for (std::uint32_t i = 0; i < draws.nItems; ++i) {
    for (std::uint32_t j = i + 1; j < draws.nItems; ++j) {
      const Rational p{pairCount(draws, i, j), draws.nRows};
      const Rational split = ra * p, joined = rb * (one - p);
      sum = sum + (compare(split, joined) <= 0 ? split : joined);
    }
  }
  return sum;
}

long double viLoss(const Table& draws, const std::uint32_t* z) {
  long double total = 0;
  for (std::uint32_t t = 0; t < draws.nRows; ++t)
    total += viDistance(z, draws.row(t), draws.nItems);
  return total / draws.nRows;
}

// Sweeps over the items until a whole sweep moves none. A move needs a strictly smaller exact
// loss, so no clustering can recur and the loop ends.
std::vector<std::uint32_t> binderGreedy(const Table& draws, std::vector<std::uint32_t> z, double a,
                                        double b) {
  const std::uint32_t n = draws.nItems;
  for (bool moved = true; moved;) {
    moved = false;
    for (std::uint32_t i = 0; i < n; ++i) {
      const std::uint32_t own = z[i];
      std::uint32_t most = 0;
      for (std::uint32_t c : z) most = std::max(most, c + 1);
      // Rebuilt for each item because earlier moves change the sizes. The vector is as long as the
      // largest label plus one, so labels should stay small.
      std::vector<std::uint32_t> sizes(most, 0);
      for (std::uint32_t c : z) ++sizes[c];
      // The candidates: its own, the other clusters by number, a new one.
      std::vector<std::uint32_t> candidates{own};
      for (std::uint32_t c = 0; c < most; ++c)
        if (c != own && sizes[c] != 0) candidates.push_back(c);
      // An item already alone gains nothing from a new cluster. Otherwise the lowest unused label
      // is offered: for z = {0, 2, 2} and item 1 the candidates are 2, 0, 1.
      if (sizes[own] > 1) {
        std::uint32_t empty = 0;
        while (empty < most && sizes[empty] != 0) ++empty;
        candidates.push_back(empty);
      }
      std::uint32_t best = own;
      Rational bestLoss = binderLoss(draws, z.data(), a, b);
      for (std::size_t c = 1; c < candidates.size(); ++c) {
        z[i] = candidates[c];
        const Rational loss = binderLoss(draws, z.data(), a, b);
        // Strict comparison lets the earliest candidate win ties, the item's own cluster first of
        // all.
        if (compare(loss, bestLoss) < 0) {
          bestLoss = loss;
          best = candidates[c];
        }
      }
      z[i] = best;
      moved = moved || best != own;
    }
  }
  return z;
}

long double viDistance(const std::uint32_t* z, const std::uint32_t* w, std::uint32_t n) {
  long double sum = 0;
  for (std::uint32_t i = 0; i < n; ++i) {
    long double inZ = 0, inW = 0, inBoth = 0;
    for (std::uint32_t j = 0; j < n; ++j) {
      inZ += z[j] == z[i];
      inW += w[j] == w[i];
      inBoth += z[j] == z[i] && w[j] == w[i];
    }
    // inBoth is at least 1 because j = i is counted, so the logarithm is finite. For z = {0, 0}
    // and w = {0, 1} each item adds 1 + 0 - 0, and the mean is 1.
    sum += log2l(inZ) + log2l(inW) - 2 * log2l(inBoth);
  }
  return n == 0 ? 0 : sum / n;
}

// Counts the pairs joined in one clustering and split in the other, so label numbers themselves do
// not matter.
std::uint64_t binderDistance(const std::uint32_t* z, const std::uint32_t* w, std::uint32_t n) {
  std::uint64_t pairs = 0;
  for (std::uint32_t i = 0; i < n; ++i)
    for (std::uint32_t j = i + 1; j < n; ++j) pairs += (z[i] == z[j]) != (w[i] == w[j]);
  return pairs;
}

namespace {

std::uint32_t clustersOf(const std::uint32_t* z, std::uint32_t n) {
  std::vector<std::uint32_t> seen(z, z + n);
  std::sort(seen.begin(), seen.end());
  return static_cast<std::uint32_t>(std::unique(seen.begin(), seen.end()) - seen.begin());
}

}  // namespace

// Finds the smallest radius around z that takes in the required share of draws, then the extreme
// draws inside it. level must not exceed 1, or the index into the sorted distances runs past the
// end.
Ball credibleBall(const Table& draws, const std::uint32_t* z, bool vi, double level) {
  const std::uint32_t k = draws.nRows, n = draws.nItems;
  std::vector<long double> distance(k);
  std::vector<std::uint32_t> clusters(k);
  for (std::uint32_t t = 0; t < k; ++t) {
    distance[t] = vi ? viDistance(z, draws.row(t), n)
                     : static_cast<long double>(binderDistance(z, draws.row(t), n));
    clusters[t] = clustersOf(draws.row(t), n);
  }
  // Equal information distances can differ in their last bits after summing rounded logarithms;
  // pair counts are whole numbers and are compared exactly.
  const long double tolerance = vi ? 1e-9L : 0;
  auto same = [&](long double x, long double y) { return std::abs(x - y) <= tolerance; };
  std::vector<long double> sorted = distance;
  std::sort(sorted.begin(), sorted.end());
  // With level 0.9 and 10 draws the rounded product is exactly 9, so c becomes 9; the unrounded
  // product of the stored double lies just above 9 and would give 10.
  const double needed = level * k;  // one rounding, as a decimal level means it
  std::uint32_t c = 1;
  while (c < needed) ++c;
  Ball ball;
  ball.radius = sorted[c - 1];
  std::vector<std::uint32_t> within;
  for (std::uint32_t t = 0; t < k; ++t)
    if (distance[t] < ball.radius || same(distance[t], ball.radius)) within.push_back(t);
  // Draws tied with the radius are inside too, so this can exceed c.
  ball.nWithin = within.size();
  std::uint32_t fewest = clusters[within[0]], most = fewest;
  for (std::uint32_t t : within) {
    fewest = std::min(fewest, clusters[t]);
    most = std::max(most, clusters[t]);
  }
  // Returns the row numbers of every draw tied for the largest distance, in row order. With any
  // set, count is ignored; the start of -1 lies below the distances.
  auto farthest = [&](bool any, std::uint32_t count) {
    long double far = -1;
    for (std::uint32_t t : within)
      if (any || clusters[t] == count) far = std::max(far, distance[t]);
    std::vector<std::uint32_t> bound;
    for (std::uint32_t t : within)
      if ((any || clusters[t] == count) && same(distance[t], far)) bound.push_back(t);
    return bound;
  };
  ball.horizontal = farthest(true, 0);
  // If the draws inside have 2, 3 and 3 clusters, the upper bound comes from the first and the
  // lower bound from the farther of the other two, or both on a tie.
  ball.verticalUpper = farthest(false, fewest);
  ball.verticalLower = farthest(false, most);
  return ball;
}

}  // namespace reference
