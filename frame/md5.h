// MD5 message digest (RFC 1321), a small value class. Used for HTTP Digest
// authorisation and for naming spool files after the digest of a text.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

class Md5 {
 public:
  Md5();                               // ready for Update
  explicit Md5(const std::string& text);  // digest of text's bytes, finalized

  // Restarts the digest; also valid on a finalized object.
  void Init();
  // Feeds length bytes. Only meaningful until Finalize.
  void Update(const unsigned char* input, unsigned length);
  void Update(const char* input, unsigned length);
  // Pads, appends the bit count and fixes the digest; a no-op when already
  // finalized.
  Md5& Finalize();

  // 32 lower-case hex digits, or "" before Finalize.
  std::string HexDigest() const;
  // The 16 digest bytes, or nullptr before Finalize. Valid while the object
  // lives and is not restarted.
  const unsigned char* RawDigest() const { return finalized ? digest : nullptr; }

 private:
  void Transform(const unsigned char block[64]);
  static void Decode(uint32_t* output, const unsigned char* input, unsigned length);
  static void Encode(unsigned char* output, const uint32_t* input, unsigned length);
  static uint32_t RotateLeft(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

  bool finalized;
  unsigned char buffer[64];  // bytes not yet consumed by a block
  uint32_t count[2];         // bits so far, low word first
  uint32_t state[4];         // A, B, C, D
  unsigned char digest[16];
};

std::ostream& operator<<(std::ostream& out, const Md5& md5);

// The lower-case hex MD5 of text.
std::string Md5Hex(std::string text);
