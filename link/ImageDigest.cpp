/*
 * Takes a digest in one EVP_Digest call and converts it to and from hex text, high nibble first.
 */
#include "link/ImageDigest.h"

#include <openssl/evp.h>

bool sha256(const uint8_t* data, size_t n, Sha256* out) {
  unsigned int len = 0;
  // Stands in for data when n is 0, so a null pointer never reaches EVP_Digest for empty input.
  static const uint8_t kNothing = 0;
  return EVP_Digest(n > 0 ? data : &kNothing, n, out->data(), &len, EVP_sha256(), nullptr) == 1 && len == out->size();
}

std::string sha256Hex(const Sha256& digest) {
  static const char* kHex = "0123456789abcdef";
  std::string out;
  out.reserve(digest.size() * 2);
  for (uint8_t b : digest) {
    out += kHex[b >> 4];
    out += kHex[b & 0xF];
  }
  return out;
}

bool parseSha256Hex(const std::string& text, Sha256* out) {
  if (text.size() != out->size() * 2) return false;
  auto nibble = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (size_t i = 0; i < out->size(); ++i) {
    const int hi = nibble(text[2 * i]);
    const int lo = nibble(text[2 * i + 1]);
    // A bad digit at byte i leaves bytes 0 to i-1 of *out already overwritten.
    if (hi < 0 || lo < 0) return false;
    (*out)[i] = static_cast<uint8_t>(hi * 16 + lo);
  }
  return true;
}
