// SHA-256 of firmware images, through OpenSSL's libcrypto (EVP): the update client takes it when
// it saves an image and checks it against the version file's declaration; the upload checks the
// file it reads against it before it announces anything to the vehicle.
//
// Contract:
//  1. sha256 is false only when libcrypto fails (then *out is unspecified).
//  2. Hex text is 64 digits; parseSha256Hex accepts upper and lower case and nothing else.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

using Sha256 = std::array<uint8_t, 32>;

bool sha256(const uint8_t* data, size_t n, Sha256* out);
std::string sha256Hex(const Sha256& digest);
bool parseSha256Hex(const std::string& text, Sha256* out);
