// readULong over arbitrary text against extraction from a string stream.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_check.hpp"
#include "orvane.hpp"
#include "reference/literal_reference.hpp"

// Compares two parsers on one string, the whole input being the text with no header bytes. Equal
// values pass silently; a difference aborts through the shared check, after a message quoting the
// text and both results.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::uint32_t value = orvane::readULong(text);
  const std::uint32_t expected = reference::readULong(text);
  fuzzing::check(value == expected, "readULong differs from stream extraction",
                 "text " + fuzzing::shown(text) + ": " + std::to_string(value) + ", stream " +
                     std::to_string(expected));
  return 0;
}
