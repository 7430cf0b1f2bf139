#include "png_writer.hpp"

#include <algorithm>
#include <array>

namespace {

constexpr std::size_t kBytesPerPixel = 3;
// IDAT chunks are cut at this size: small enough for any decoder's buffer.
constexpr std::size_t kIdatChunkSize = std::size_t{1} << 20;

std::array<std::uint32_t, 256> makeCrcTable() {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t n = 0; n < 256; ++n) {
    std::uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1u) ? 0xedb88320u ^ (c >> 1) : c >> 1;
    table[n] = c;
  }
  return table;
}

// Deflate bits, least significant first, into `out`.
class BitWriter {
 public:
  explicit BitWriter(std::vector<std::uint8_t>& out) : out_(out) {}

  // The low `nBits` of `value`, least significant bit first.
  void bits(std::uint32_t value, int nBits) {
    accumulator_ |= std::uint64_t{value} << nFilled_;
    nFilled_ += nBits;
    while (nFilled_ >= 8) {
      out_.push_back(static_cast<std::uint8_t>(accumulator_ & 0xffu));
      accumulator_ >>= 8;
      nFilled_ -= 8;
    }
  }

  // A Huffman code of `nBits`, which deflate sends most significant bit first.
  void code(std::uint32_t value, int nBits) {
    std::uint32_t reversed = 0;
    for (int k = 0; k < nBits; ++k) reversed |= ((value >> k) & 1u) << (nBits - 1 - k);
    bits(reversed, nBits);
  }

  void flush() {
    if (nFilled_ > 0) out_.push_back(static_cast<std::uint8_t>(accumulator_ & 0xffu));
    accumulator_ = 0;
    nFilled_ = 0;
  }

 private:
  std::vector<std::uint8_t>& out_;
  std::uint64_t accumulator_ = 0;
  int nFilled_ = 0;
};

// One fixed-Huffman deflate block over a stream of bytes, whose only matches
// repeat the previous byte. A run of r >= 3 copies of the previous byte is
// sent as matches of length <= 258 at distance 1; shorter runs as literals.
class RunDeflater {
 public:
  explicit RunDeflater(std::vector<std::uint8_t>& out) : writer_(out) {
    writer_.bits(1, 1);  // BFINAL: the only block
    writer_.bits(1, 2);  // BTYPE 01: fixed Huffman codes
  }

  void put(const std::uint8_t* bytes, std::size_t size) {
    adler_ = adler32(bytes, size, adler_);
    for (std::size_t k = 0; k < size; ++k) putByte(bytes[k]);
  }

  // Ends the block and returns the Adler-32 of every byte put.
  std::uint32_t finish() {
    flushRun();
    writer_.code(0, 7);  // symbol 256, end of block
    writer_.flush();
    return adler_;
  }

 private:
  static constexpr std::uint32_t kMaxMatch = 258;

  void putByte(std::uint8_t byte) {
    if (havePrevious_ && byte == previous_) {
      if (++nRun_ == kMaxMatch) flushRun();
      return;
    }
    flushRun();
    literal(byte);
    previous_ = byte;
    havePrevious_ = true;
  }

  void literal(std::uint32_t symbol) {
    if (symbol < 144)
      writer_.code(0x30 + symbol, 8);
    else if (symbol < 256)
      writer_.code(0x190 + symbol - 144, 9);
    else if (symbol < 280)
      writer_.code(symbol - 256, 7);
    else
      writer_.code(0xc0 + symbol - 280, 8);
  }

  // Length symbols 257..285: their base lengths and extra bits.
  void match(std::uint32_t length) {
    static constexpr std::uint16_t kBase[29] = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                                15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                                67, 83, 99, 115, 131, 163, 195, 227, 258};
    static constexpr std::uint8_t kExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
    std::uint32_t s = 28;
    while (kBase[s] > length) --s;
    literal(257 + s);
    writer_.bits(length - kBase[s], kExtra[s]);
    writer_.code(0, 5);  // distance symbol 0: distance 1, no extra bits
  }

  void flushRun() {
    if (nRun_ >= 3) {
      match(nRun_);
    } else {
      for (std::uint32_t k = 0; k < nRun_; ++k) literal(previous_);
    }
    nRun_ = 0;
  }

  BitWriter writer_;
  std::uint32_t adler_ = 1;
  std::uint8_t previous_ = 0;
  bool havePrevious_ = false;
  std::uint32_t nRun_ = 0;
};

void putBigEndian(std::vector<std::uint8_t>& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8)
    out.push_back(static_cast<std::uint8_t>(value >> shift));
}

void putChunk(std::vector<std::uint8_t>& png, const char type[4], const std::uint8_t* data,
              std::size_t size) {
  putBigEndian(png, static_cast<std::uint32_t>(size));
  const std::size_t typeAt = png.size();
  png.insert(png.end(), type, type + 4);
  png.insert(png.end(), data, data + size);
  putBigEndian(png, crc32(png.data() + typeAt, 4 + size));
}

// The sum of the filtered bytes read as signed values, the usual measure of
// how well a filter flattens a row.
std::uint64_t cost(const std::uint8_t* row, std::size_t size) {
  std::uint64_t sum = 0;
  for (std::size_t x = 0; x < size; ++x) sum += row[x] < 128 ? row[x] : 256u - row[x];
  return sum;
}

}  // namespace

std::uint32_t crc32(const std::uint8_t* data, std::size_t size, std::uint32_t crc) {
  static const std::array<std::uint32_t, 256> table = makeCrcTable();
  std::uint32_t c = crc ^ 0xffffffffu;
  for (std::size_t k = 0; k < size; ++k) c = table[(c ^ data[k]) & 0xffu] ^ (c >> 8);
  return c ^ 0xffffffffu;
}

std::uint32_t adler32(const std::uint8_t* data, std::size_t size, std::uint32_t adler) {
  constexpr std::uint32_t kModulus = 65521;
  // 5552 bytes is the longest stretch whose sums cannot overflow 32 bits
  // before they are reduced.
  constexpr std::size_t kStretch = 5552;
  std::uint32_t a = adler & 0xffffu;
  std::uint32_t b = adler >> 16;
  while (size > 0) {
    const std::size_t n = size < kStretch ? size : kStretch;
    for (std::size_t k = 0; k < n; ++k) {
      a += data[k];
      b += a;
    }
    a %= kModulus;
    b %= kModulus;
    data += n;
    size -= n;
  }
  return (b << 16) | a;
}

std::vector<std::uint8_t> encodePng(const std::uint8_t* rgb, std::uint32_t width,
                                    std::uint32_t height) {
  const std::size_t rowSize = std::size_t{width} * kBytesPerPixel;

  std::vector<std::uint8_t> zlib = {0x78, 0x01};  // deflate, 32 KiB window, no dictionary
  RunDeflater deflater(zlib);
  std::vector<std::uint8_t> sub(rowSize), up(rowSize);
  for (std::uint32_t y = 0; y < height; ++y) {
    const std::uint8_t* row = rgb + y * rowSize;
    const std::uint8_t* above = y > 0 ? row - rowSize : nullptr;
    for (std::size_t x = 0; x < rowSize; ++x) {
      const std::uint8_t left = x >= kBytesPerPixel ? row[x - kBytesPerPixel] : 0;
      sub[x] = static_cast<std::uint8_t>(row[x] - left);
      up[x] = static_cast<std::uint8_t>(row[x] - (above ? above[x] : 0));
    }
    const std::uint64_t costs[3] = {cost(row, rowSize), cost(sub.data(), rowSize),
                                    cost(up.data(), rowSize)};
    std::uint8_t filter = 0;
    for (std::uint8_t f = 1; f < 3; ++f)
      if (costs[f] < costs[filter]) filter = f;
    deflater.put(&filter, 1);
    deflater.put(filter == 0 ? row : filter == 1 ? sub.data() : up.data(), rowSize);
  }
  putBigEndian(zlib, deflater.finish());

  std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  std::vector<std::uint8_t> header;
  putBigEndian(header, width);
  putBigEndian(header, height);
  // 8-bit RGB, deflate, adaptive filters, no interlace.
  header.insert(header.end(), {8, 2, 0, 0, 0});
  putChunk(png, "IHDR", header.data(), header.size());
  for (std::size_t at = 0; at < zlib.size(); at += kIdatChunkSize)
    putChunk(png, "IDAT", zlib.data() + at, std::min(kIdatChunkSize, zlib.size() - at));
  putChunk(png, "IEND", nullptr, 0);
  return png;
}
