// The shared escaper of untrusted text: what it writes, and that it
// allocates nothing beyond its output. Its own executable, since it replaces the global operator
// new to count allocations.
#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "untrusted_text.hpp"

namespace {
std::size_t allocations = 0;
}  // namespace

void* operator new(std::size_t size) {
  ++allocations;
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using namespace std::string_literals;

// Every byte value once, then the characters that need care, then UTF-8.
std::string everyByte() {
  std::string bytes;
  for (int c = 0; c < 256; ++c) bytes += static_cast<char>(c);
  return bytes + "\"\\\"\\" + "\xc3\xa9t\xc3\xa9";
}

TEST(UntrustedText, TableOfCases) {
  struct Case {
    const char* name;
    std::string raw;
    bool truncated;
    std::string name_, token;  // printableName(raw), quotedToken(raw, truncated)
  };
  const Case cases[] = {
      {"empty", "", false, "\"\"", "\"\""},
      {"plain", "abc 1.00", false, "abc 1.00", "\"abc 1.00\""},
      {"line end and escape", "a\nb\x1b[31m\r", false, "a\\x0ab\\x1b[31m\\x0d",
       "\"a\\x0ab\\x1b[31m\\x0d\""},
      {"delete and nul", "\x7f"s + '\0', false, "\\x7f\\x00", "\"\\x7f\\x00\""},
      {"quotes and backslashes", "\"x\\", false, "\"x\\", "\"\\\"x\\\\\""},
      {"UTF-8", "\xc3\xa9", false, "\xc3\xa9", "\"\\xc3\\xa9\""},
      {"truncated", "0.12", true, "0.12", "\"0.12\"..."},
      {"truncated empty", "", true, "\"\"", "\"\"..."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(orvane::printableName(c.raw), c.name_);
    EXPECT_EQ(orvane::quotedToken(c.raw, c.truncated), c.token);
  }
  EXPECT_EQ(orvane::quotedToken("x"), "\"x\"");  // not truncated unless said
}

// A buffer of fixed size, as a message composed without memory would use.
struct FixedBuffer {
  std::array<char, 2048> bytes{};
  std::size_t size = 0;
  void push_back(char c) { bytes.at(size++) = c; }
  std::string_view text() const { return {bytes.data(), size}; }
};

TEST(UntrustedText, WritesIntoAFixedBufferWithoutAllocating) {
  const std::string raw = everyByte();
  FixedBuffer name, token;
  const std::size_t before = allocations;
  orvane::appendPrintableName(name, raw);
  orvane::appendQuotedToken(token, raw, true);
  orvane::appendPrintableName(name, "");
  const std::size_t after = allocations;
  EXPECT_EQ(after, before);
  EXPECT_EQ(name.text(), orvane::printableName(raw) + "\"\"");
  EXPECT_EQ(token.text(), orvane::quotedToken(raw, true));
  // The wrappers do allocate, so the counter does see allocations.
  EXPECT_GT(allocations, after);
}

}  // namespace
