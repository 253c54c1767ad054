/*
 * Checks Md5 in two ways: against fixed digests, and against OpenSSL's MD5 where the input is
 * random or awkward to list. Input reaches the class through the string constructor, the Md5Hex
 * helper, or Update calls closed by Finalize, and the routes must agree. An object gives its
 * digest only after Finalize, and Init makes it usable for a new message. The tests share no
 * state, so they can run in any order.
 */
#include "frame/md5.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Vector {
  std::string input;
  const char* hex;
};

// An independent digest to compare random inputs with.
std::string OpenSslMd5Hex(const std::string& data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // Sets length to 16 for MD5, so the loop below yields 32 lowercase digits, high half of each
  // byte first: 0x90 becomes "90".
  EVP_Digest(data.data(), data.size(), out, &length, EVP_md5(), nullptr);
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned i = 0; i < length; i++) {
    hex += kHex[out[i] >> 4];
    hex += kHex[out[i] & 15];
  }
  return hex;
}

TEST(Md5, Rfc1321TestSuite) {
  const Vector vectors[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const Vector& v : vectors) {
    SCOPED_TRACE(v.input);
    EXPECT_EQ(Md5(v.input).HexDigest(), v.hex);
    EXPECT_EQ(Md5Hex(v.input), v.hex);
  }
}

// Padding adds one byte and an 8-byte length to fill 64-byte blocks. 55 + 1 + 8 = 64 still fits
// one block, while 56 spills into a second; 119 and 120 repeat that edge one block later.
TEST(Md5, LengthsAroundThePaddingBoundary) {
  const std::pair<size_t, const char*> cases[] = {
      {55, "ef1772b6dff9a122358552954ad0df65"},  {56, "3b0c8ac703f828b04c6c197006d17218"},
      {57, "652b906d60af96844ebd21b674f35e93"},  {63, "b06521f39153d618550606be297466d5"},
      {64, "014842d480b571495a4a0363793f7367"},  {65, "c743a45e0d2e6a95cb859adae0248435"},
      {119, "8a7bd0732ed6a28ce75f6dabc90e1613"}, {120, "5f61c0ccad4cac44c75ff505e1f1e537"},
      {128, "e510683b3f5ffe4093d021808bc6ff70"},
  };
  for (const auto& [length, hex] : cases) {
    SCOPED_TRACE(length);
    EXPECT_EQ(Md5Hex(std::string(length, 'a')), hex);
  }
}

TEST(Md5, PiecesOfAnySizeGiveTheSameDigest) {
  // The fixed seed makes a failure repeatable with the same bytes.
  std::mt19937 random(1321);
  const size_t totals[] = {0, 1, 55, 56, 57, 63, 64, 65, 127, 128, 129, 1000, 4099};
  const unsigned pieces[] = {1, 3, 7, 55, 56, 63, 64, 65, 200};
  for (size_t total : totals) {
    std::string data(total, '\0');
    for (char& c : data) c = static_cast<char>(random());
    std::string expected = OpenSslMd5Hex(data);
    for (unsigned piece : pieces) {
      SCOPED_TRACE(testing::Message() << "total " << total << " piece " << piece);
      Md5 md5;
      // With total 0 the loop never runs, so Finalize is tested with no Update before it.
      for (size_t at = 0; at < total; at += piece) {
        // The last piece may be shorter: total 129 in pieces of 64 gives 64, 64 and 1.
        unsigned n = static_cast<unsigned>(std::min<size_t>(piece, total - at));
        md5.Update(data.data() + at, n);
      }
      EXPECT_EQ(md5.Finalize().HexDigest(), expected);
    }
  }
}

TEST(Md5, HighBytesAreHashedUnsigned) {
  std::string high;
  // The counter is an int because a byte-wide one could not pass 0xff to end the loop.
  for (int b = 0x80; b <= 0xff; b++) high += static_cast<char>(b);
  EXPECT_EQ(Md5Hex(high), "16f404156c0500ac48efa2d3abc5fbcf");
  EXPECT_EQ(Md5Hex("\xcf\xf0\xe8\xe2\xe5\xf2"), "43a3f987a7af93811b7682e43ed0752a");  // "Привет", cp1251
  const unsigned char bytes[] = {0x80, 0xff, 0x00, 0x7f};
  Md5 md5;
  md5.Update(bytes, sizeof bytes);
  EXPECT_EQ(md5.Finalize().HexDigest(), OpenSslMd5Hex(std::string(reinterpret_cast<const char*>(bytes), 4)));
}

TEST(Md5, TextIsHashedByLengthNotUpToAZeroByte) {
  // The explicit length keeps the bytes after the zero; without it the string would be just "a".
  std::string with_zero("a\0b", 3);
  EXPECT_EQ(Md5Hex(with_zero), OpenSslMd5Hex(with_zero));
  EXPECT_NE(Md5Hex(with_zero), Md5Hex("a"));
}

TEST(Md5, FinalizedFlagGuardsTheResult) {
  Md5 md5;
  md5.Update("abc", 3);
  EXPECT_EQ(md5.HexDigest(), "");
  EXPECT_EQ(md5.RawDigest(), nullptr);
  md5.Finalize();
  EXPECT_EQ(md5.HexDigest(), "900150983cd24fb0d6963f7d28e17f72");
  md5.Finalize();  // a second call changes nothing
  EXPECT_EQ(md5.HexDigest(), "900150983cd24fb0d6963f7d28e17f72");
  ASSERT_NE(md5.RawDigest(), nullptr);
  EXPECT_EQ(md5.RawDigest()[0], 0x90);
  EXPECT_EQ(md5.RawDigest()[15], 0x72);

  md5.Init();  // restarts a finalized object
  EXPECT_EQ(md5.HexDigest(), "");
  md5.Update("a", 1);
  EXPECT_EQ(md5.Finalize().HexDigest(), "0cc175b9c0f1b6a831c399e269772661");
}

TEST(Md5, StreamsItsHexDigest) {
  std::ostringstream out;
  // An object built from a string is already finalized, while a default one is not and streams as
  // empty text, leaving nothing after the bar.
  out << Md5(std::string("abc")) << "|" << Md5();
  EXPECT_EQ(out.str(), "900150983cd24fb0d6963f7d28e17f72|");
}

}  // namespace
