// Labels, and the character classes of formatted extraction.
//
// Every number orvane reads, on the command line or in the candidates file,
// follows the rules of formatted extraction of an unsigned 32-bit integer in
// the classic "C" locale; the helpers here are the one statement of those
// character classes.
#pragma once

#include <cstdint>
#include <limits>

namespace orvane {

// Names the cluster of one item in one candidate. Only equality between the
// labels of one candidate has meaning.
using Label = std::uint32_t;

inline constexpr std::uint64_t kMaxLabel = std::numeric_limits<Label>::max();

// The whitespace of the "C" locale: blank, tab, line feed, vertical tab,
// form feed, carriage return. Nothing else (no NUL, no byte above 0x7f).
constexpr bool isCSpace(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

constexpr bool isDecimalDigit(unsigned char c) { return static_cast<unsigned>(c - '0') < 10u; }

}  // namespace orvane
