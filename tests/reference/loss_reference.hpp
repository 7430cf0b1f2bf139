// A literal transcription of the expected losses, pair by pair, in exact
// rationals (Binder) and in extended precision with the library's
// logarithm (VI), with a plain greedy search of single-item moves: slow on
// purpose, the oracle of the losses' tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace reference {

// Integers of any size.
class BigInt {
 public:
  BigInt() = default;
  BigInt(long long v);  // NOLINT: integers convert
  static BigInt fromUnsigned(unsigned long long high, unsigned long long low);  // high 2^64 + low
  BigInt operator+(const BigInt& o) const;
  BigInt operator-(const BigInt& o) const;
  BigInt operator*(const BigInt& o) const;
  BigInt operator-() const;
  BigInt shifted(unsigned bits) const;  // times 2^bits
  bool negative() const { return negative_; }
  bool zero() const { return words_.empty(); }
  friend int compare(const BigInt& x, const BigInt& y);
  std::string text() const;

 private:
  static int compareMagnitude(const std::vector<std::uint32_t>& x,
                              const std::vector<std::uint32_t>& y);
  static std::vector<std::uint32_t> addMagnitude(const std::vector<std::uint32_t>& x,
                                                 const std::vector<std::uint32_t>& y);
  static std::vector<std::uint32_t> subtractMagnitude(const std::vector<std::uint32_t>& x,
                                                      const std::vector<std::uint32_t>& y);
  void trim();
  bool negative_ = false;
  std::vector<std::uint32_t> words_;  // the magnitude, lowest word first
};

// num / den, den > 0, not reduced (sums of terms over one denominator stay
// over it).
struct Rational {
  BigInt num = 0;
  BigInt den = 1;
  static Rational ofDouble(double x);  // exactly, for any finite double
  Rational operator+(const Rational& o) const;
  Rational operator-(const Rational& o) const;
  Rational operator*(const Rational& o) const;
};
int compare(const Rational& x, const Rational& y);
bool operator==(const Rational& x, const Rational& y);

// Whether v is the double nearest to x (ties to the even one).
bool isNearestDouble(const Rational& x, double v);

// Draws and clusterings as rows of labels.
struct Table {
  std::uint32_t nRows = 0, nItems = 0;
  std::vector<std::uint32_t> labels;  // row r, item i at r * nItems + i
  const std::uint32_t* row(std::uint32_t r) const {
    return labels.data() + std::size_t{r} * nItems;
  }
};

// c_ij, counted from the labels.
std::uint32_t pairCount(const Table& draws, std::uint32_t i, std::uint32_t j);

// E(z) = sum over i < j of a p (1 - d) + b (1 - p) d, p = c_ij / K.
Rational binderLoss(const Table& draws, const std::uint32_t* z, double a, double b);
// sum over i < j of min(a p, b (1 - p)).
Rational binderBound(const Table& draws, double a, double b);
// The mean over the draws of (1/N) sum_i log2 |z_i| + log2 |d_i| - 2 log2 |z_i & d_i|.
long double viLoss(const Table& draws, const std::uint32_t* z);

// The plain greedy of single-item moves under Binder's loss from `start`
// (cluster numbers 0, 1, ...): items in order, each to the cluster of least
// loss, its own first, then the others by number, then a new one (the
// lowest number no item has), moved where the loss decreases, until a pass
// moves none. Returns the clustering reached.
std::vector<std::uint32_t> binderGreedy(const Table& draws, std::vector<std::uint32_t> start,
                                        double a, double b);

// The distances between two clusterings of n items, from their
// definitions: the variation of information item by item,
// (1/n) sum_i log2 |z_i| + log2 |w_i| - 2 log2 |z_i & w_i|, and Binder's,
// the pairs i < j that one clustering joins and the other splits.
long double viDistance(const std::uint32_t* z, const std::uint32_t* w, std::uint32_t n);
std::uint64_t binderDistance(const std::uint32_t* z, const std::uint32_t* w, std::uint32_t n);

// The credible ball of z, draw by draw: the distances of every draw sorted,
// the radius the distance of the c-th nearest, c the least count with
// c >= level K exactly; the bounds as draw indices (every draw of them),
// in order. VI distances closer than 1e-9 count as equal.
struct Ball {
  long double radius = 0;
  std::uint64_t nWithin = 0;
  std::vector<std::uint32_t> horizontal, verticalUpper, verticalLower;
};
Ball credibleBall(const Table& draws, const std::uint32_t* z, bool vi, double level);

}  // namespace reference
