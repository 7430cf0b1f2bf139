// A PNG encoder for 8-bit RGB images, standard library only.
//
// The image data is deflated with the fixed Huffman code and one kind of
// match, a run of the byte just written (distance 1). Each row is filtered
// first (none, Sub or Up, whichever leaves the smallest bytes), so the large
// flat areas of a heat map become runs of zeros and shrink to a few bits per
// 258 bytes. The encoder holds no state between calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// CRC-32 as PNG chunks use it (polynomial 0xedb88320, reflected, initial and
// final value 0xffffffff); `crc` continues a running value, 0 to start.
std::uint32_t crc32(const std::uint8_t* data, std::size_t size, std::uint32_t crc = 0);

// Adler-32 as the zlib stream trailer uses it; `adler` continues a running
// value, 1 to start.
std::uint32_t adler32(const std::uint8_t* data, std::size_t size, std::uint32_t adler = 1);

// The complete PNG file for `rgb`, `height` rows of `width` pixels of three
// bytes each, rows top to bottom. Both sides are at least 1 and at most
// 2^31 - 1 as PNG requires; the caller checks. Throws std::bad_alloc when the
// file does not fit in memory.
std::vector<std::uint8_t> encodePng(const std::uint8_t* rgb, std::uint32_t width,
                                    std::uint32_t height);
