/*
 * Computes MD5 digests over text that may arrive in pieces. Update collects bytes in a 64-byte
 * buffer and hands each full block to Transform, which folds it into the four state words.
 * Finalize pads the last block, adds the bit count and stores the state as digest bytes, which
 * HexDigest turns into text. Init must run before reuse, since Finalize leaves the old state in
 * place.
 */
#include "frame/md5.h"

#include <cstdio>
#include <cstring>

namespace {

// Per-round shift amounts and the sine-derived constants of RFC 1321.
constexpr int kShift[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

constexpr uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

// One 0x80 byte, the rest zero. Finalize takes 1 to 64 bytes of it, so 64 is enough.
const unsigned char kPadding[64] = {0x80};

}  // namespace

Md5::Md5() { Init(); }

Md5::Md5(const std::string& text) {
  Init();
  Update(text.data(), static_cast<unsigned>(text.size()));
  Finalize();
}

void Md5::Init() {
  finalized = false;
  std::memset(buffer, 0, sizeof buffer);
  count[0] = count[1] = 0;
  state[0] = 0x67452301;
  state[1] = 0xefcdab89;
  state[2] = 0x98badcfe;
  state[3] = 0x10325476;
  std::memset(digest, 0, sizeof digest);
}

void Md5::Update(const unsigned char* input, unsigned length) {
  if (length == 0) return;
  // count holds bits, so shifting by 3 gives bytes and the mask gives the fill of the buffer.
  unsigned index = (count[0] >> 3) & 0x3f;
  uint32_t bits_low = static_cast<uint32_t>(length) << 3;
  count[0] += bits_low;
  // A sum smaller than its addend means the low word wrapped, so carry into the high one.
  if (count[0] < bits_low) count[1]++;
  count[1] += static_cast<uint32_t>(length) >> 29;

  // With 10 bytes buffered and 100 fed, part is 54: one block is transformed and the remaining 46
  // bytes stay in the buffer.
  unsigned part = 64 - index;
  unsigned i = 0;
  if (length >= part) {
    std::memcpy(&buffer[index], input, part);
    Transform(buffer);
    for (i = part; i + 63 < length; i += 64) Transform(&input[i]);
    index = 0;
  }
  std::memcpy(&buffer[index], &input[i], length - i);
}

void Md5::Update(const char* input, unsigned length) {
  Update(reinterpret_cast<const unsigned char*>(input), length);
}

Md5& Md5::Finalize() {
  // A second pass would pad again from the cleared count and overwrite the digest.
  if (finalized) return *this;
  unsigned char bits[8];
  // Taken before padding, because Update adds the padding to count as well.
  Encode(bits, count, 8);
  unsigned index = (count[0] >> 3) & 0x3f;
  // Fills up to byte 56 of a block, leaving 8 for the count. A fill of 3 takes 53 bytes; a fill of
  // 60 takes 60, running into a second block.
  unsigned pad_length = index < 56 ? 56 - index : 120 - index;
  Update(kPadding, pad_length);
  Update(bits, 8);
  Encode(digest, state, 16);
  std::memset(buffer, 0, sizeof buffer);
  count[0] = count[1] = 0;
  finalized = true;
  return *this;
}

std::string Md5::HexDigest() const {
  if (!finalized) return "";
  char hex[33];
  // Each call writes two digits and a zero that the next call overwrites; the last zero needs
  // hex[32].
  for (int i = 0; i < 16; i++) std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
  return std::string(hex, 32);
}

void Md5::Transform(const unsigned char block[64]) {
  uint32_t x[16];
  Decode(x, block, 64);
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  for (int step = 0; step < 64; step++) {
    int round = step / 16;
    uint32_t f;
    int k;
    switch (round) {
      case 0:  // F
        f = (b & c) | (~b & d);
        k = step;
        break;
      case 1:  // G
        f = (b & d) | (c & ~d);
        // Each round reads all 16 words in its own order; this one starts 1, 6, 11, 0.
        k = (5 * step + 1) % 16;
        break;
      case 2:  // H
        f = b ^ c ^ d;
        k = (3 * step + 5) % 16;
        break;
      default:  // I
        f = c ^ (b | ~d);
        k = (7 * step) % 16;
        break;
    }
    uint32_t rotated = RotateLeft(a + f + x[k] + kSine[step], kShift[round][step % 4]);
    a = d;
    d = c;
    c = b;
    b = b + rotated;
  }
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
  std::memset(x, 0, sizeof x);
}

// Little-endian whatever the host's byte order; length counts bytes and must be a multiple of 4.
void Md5::Decode(uint32_t* output, const unsigned char* input, unsigned length) {
  for (unsigned i = 0, j = 0; j < length; i++, j += 4) {
    output[i] = static_cast<uint32_t>(input[j]) | (static_cast<uint32_t>(input[j + 1]) << 8) |
                (static_cast<uint32_t>(input[j + 2]) << 16) | (static_cast<uint32_t>(input[j + 3]) << 24);
  }
}

void Md5::Encode(unsigned char* output, const uint32_t* input, unsigned length) {
  for (unsigned i = 0, j = 0; j < length; i++, j += 4) {
    output[j] = static_cast<unsigned char>(input[i] & 0xff);
    output[j + 1] = static_cast<unsigned char>((input[i] >> 8) & 0xff);
    output[j + 2] = static_cast<unsigned char>((input[i] >> 16) & 0xff);
    output[j + 3] = static_cast<unsigned char>((input[i] >> 24) & 0xff);
  }
}

std::ostream& operator<<(std::ostream& out, const Md5& md5) { return out << md5.HexDigest(); }

std::string Md5Hex(std::string text) { return Md5(text).HexDigest(); }
