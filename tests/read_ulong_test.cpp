// readULong against its table of cases and against stream extraction.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <utility>

#include "orvane.hpp"
#include "reference/literal_reference.hpp"

namespace {

using orvane::readULong;

struct ULongCase {
  std::string text;
  std::uint32_t value;
};

TEST(ReadULong, TableOfCases) {
  const ULongCase cases[] = {
      {"12", 12},
      {"   12", 12},
      {"\t\n\v\f\r 12", 12},
      {"12abc", 12},
      {"+12", 12},
      {"007", 7},
      {"abc", 0},
      {"+", 0},
      {"-", 0},
      {"- 5", 0},
      {"+-5", 0},
      {"-1", 4294967295u},
      {"-0", 0},
      {"-4294967295", 1},
      {"4294967295", 4294967295u},
      {"4294967296", 4294967295u},
      {"-4294967296", 4294967295u},
      {"99999999999999999999999", 4294967295u},
      {"00000000000000000000004294967295", 4294967295u},
      {"0x10", 0},
      {"1.5", 1},
      {".5", 0},
      {"1e3", 1},
      {"12 34", 12},
      {"", 0},
      {"   ", 0},
  };
  for (const ULongCase& c : cases) {
    EXPECT_EQ(readULong(c.text), c.value) << "text \"" << c.text << "\"";
    if (!c.text.empty() && c.text.find_first_not_of(" \t\n\v\f\r") != std::string::npos) {
      EXPECT_EQ(reference::readULong(c.text), c.value) << "oracle, text \"" << c.text << "\"";
    }
  }
}

// Random texts over the characters that matter agree with a string stream.
TEST(ReadULong, AgreesWithStreamExtraction) {
  std::mt19937 rng(12345);
  const std::string alphabet = "0123456789+- \t\nx.a";
  for (int n = 0; n < 20000; ++n) {
    std::string text;
    const int length = static_cast<int>(rng() % 16);
    for (int i = 0; i < length; ++i) text += alphabet[rng() % alphabet.size()];
    if (rng() % 4 == 0) {
      // A long number in front, most often above 4294967295. Built by
      // appending: GCC 12 warns (-Wrestrict, wrongly) on a chain of string sums.
      std::string digits = std::to_string(rng() % 3);
      digits += std::to_string(rng());
      digits += text;
      text = std::move(digits);
    }
    if (text.find_first_not_of(" \t\n") == std::string::npos) continue;
    ASSERT_EQ(readULong(text), reference::readULong(text)) << "text \"" << text << "\"";
  }
}

}  // namespace
