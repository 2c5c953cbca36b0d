/*
 * Decides whether a downloaded firmware image can be used, must be refused or counts as a failed
 * download. The size and digest declared in the version file's XML are read first, then passed
 * with the HTTP response to the verdict. That verdict checks the transfer, hashes the body, looks
 * for a text document in place of firmware and finally compares against the declaration. Each call
 * works on its arguments alone, so no state carries over between downloads.
 */
#include "update/Downloads.h"

#include <tinyxml2.h>

#include "engine/platform/HttpFraming.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <algorithm>
#include <cstring>

namespace update {

// For attribute "fw" this reads "fw_size" and "fw_sha256". An absent attribute leaves its field at
// the default, which keeps "not declared" distinct from "declared but unreadable".
DeclaredImage declaredFor(const tinyxml2::XMLElement& element, const std::string& attribute) {
  DeclaredImage d;
  if (attribute.empty()) return d;
  if (const char* size = element.Attribute((attribute + "_size").c_str())) {
    char* end = nullptr;
    errno = 0;
    const long long v = std::strtoll(size, &end, 10);
    // strtoll would also accept leading blanks and a sign, so the first character must be a digit.
    // "12 " fails on the end check, and an overflowing number on errno, which is why errno is
    // cleared first.
    const bool digits = size[0] >= '0' && size[0] <= '9';
    d.size = (digits && errno == 0 && end != size && *end == '\0') ? v : DeclaredImage::kUnreadable;
  }
  if (const char* digest = element.Attribute((attribute + "_sha256").c_str())) {
    Sha256 parsed{};
    // Parsing and printing again puts the digest in the form sha256Hex gives, the same form
    // judgeImage compares it with.
    d.sha256 = parseSha256Hex(digest, &parsed) ? sha256Hex(parsed) : std::string("unreadable");
  }
  return d;
}

namespace {

bool endsWith(const std::string& s, const char* suffix) {
  const size_t n = std::strlen(suffix);
  // The length test comes first because s.size() - n would wrap around for a string shorter than
  // the suffix.
  return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

// One media type ("type/subtype; parameters"), lower case.
bool mediaTypeNamesMarkup(const std::string& value) {
  // "Application/Problem+JSON; charset=utf-8" becomes "application/problem+json", whose subtype
  // matches by its "+json" ending.
  const std::string type = engine::lowerAscii(engine::trimmedBlanks(value.substr(0, value.find(';'))));
  const size_t slash = type.find('/');
  const std::string major = engine::trimmedBlanks(type.substr(0, slash));
  const std::string sub = slash == std::string::npos ? "" : engine::trimmedBlanks(type.substr(slash + 1));
  if (major == "text") return true;
  return sub == "html" || sub == "xml" || sub == "json" || endsWith(sub, "+xml") || endsWith(sub, "+json") ||
         sub == "xhtml" || sub == "x-json";
}

bool blank(uint32_t c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

// The body read as code units of `width` bytes in one byte order, from `start`: blanks skipped,
// then whether the first other unit is "<".
bool opensWithAngle(const std::vector<uint8_t>& body, size_t start, int width, bool bigEndian) {
  // A trailing piece shorter than one unit is ignored, so an empty or all-blank body gives false.
  for (size_t i = start; i + width <= body.size(); i += width) {
    uint32_t c = 0;
    for (int k = 0; k < width; ++k) {
      const uint32_t b = body[i + k];
      // The bytes 00 3C give 0x003C, "<", in big-endian order but 0x3C00 in little-endian order.
      c |= bigEndian ? b << (8 * (width - 1 - k)) : b << (8 * k);
    }
    if (blank(c)) continue;
    return c == '<';
  }
  return false;
}

}  // namespace

// A header value may hold several types joined by commas; one markup type among them is enough. An
// empty value names none.
bool namesMarkup(const std::string& contentType) {
  size_t start = 0;
  for (;;) {
    const size_t comma = contentType.find(',', start);
    if (mediaTypeNamesMarkup(contentType.substr(start, comma == std::string::npos ? std::string::npos : comma - start)))
      return true;
    if (comma == std::string::npos) return false;
    start = comma + 1;
  }
}

bool opensAsMarkup(const std::vector<uint8_t>& body) {
  struct Form {
    uint8_t mark[4];
    size_t markBytes;
    int width;
    bool bigEndian;
  };
  // Longest marks first: the UTF-32 little-endian mark begins with the UTF-16 one.
  static const Form kMarked[] = {
      {{0xFF, 0xFE, 0x00, 0x00}, 4, 4, false}, {{0x00, 0x00, 0xFE, 0xFF}, 4, 4, true},
      {{0xEF, 0xBB, 0xBF, 0}, 3, 1, false},    {{0xFF, 0xFE, 0, 0}, 2, 2, false},
      {{0xFE, 0xFF, 0, 0}, 2, 2, true},
  };
  for (const Form& f : kMarked) {
    if (body.size() >= f.markBytes && std::equal(f.mark, f.mark + f.markBytes, body.begin()) &&
        opensWithAngle(body, f.markBytes, f.width, f.bigEndian))
      return true;
  }
  // Without a mark, every form the text could be in.
  static const std::pair<int, bool> kUnmarked[] = {{1, false}, {2, false}, {2, true}, {4, false}, {4, true}};
  // UTF-16 text opening with a blank, 20 00 3C 00, fails at width 1 on the zero byte and matches
  // at width 2, little-endian.
  for (const auto& [width, bigEndian] : kUnmarked)
    if (opensWithAngle(body, 0, width, bigEndian)) return true;
  return false;
}

bool looksLikeText(const std::string& contentType, const std::vector<uint8_t>& body) {
  return namesMarkup(contentType) || opensAsMarkup(body);
}

ImageCause causeOfFailure(const engine::HttpClient::Response& r) {
  using Fault = engine::HttpClient::Response::Fault;
  switch (r.fault) {
    case Fault::TooLarge:
      return ImageCause::TooLarge;
    case Fault::Framing:
      return ImageCause::Framing;
    case Fault::Status:
      // Part of the file, not the file as stored, or a redirect: the server's framing. An error
      // status (4xx, 5xx) is the server failing.
      return r.status >= 200 && r.status < 400 ? ImageCause::Framing : ImageCause::Network;
    default:
      return ImageCause::Network;
  }
}

namespace {
std::string declaredSize(long long size) {
  if (size == DeclaredImage::kNone) return "no size";
  if (size == DeclaredImage::kUnreadable) return "a size that is not a number";
  return std::to_string(size) + " bytes";
}
std::string declaredDigest(const std::string& sha256) {
  if (sha256.empty()) return "no digest";
  if (sha256 == "unreadable") return "a digest that is not 64 hex digits";
  return sha256;
}
}  // namespace

// why must point to a string and is written unless the verdict is Usable; cause may be null. A
// failed transfer returns before digest is written.
ImageVerdict judgeImage(const engine::HttpClient::Response& r, const DeclaredImage& declared, Sha256* digest,
                        std::string* why, ImageCause* cause) {
  ImageCause dummy;
  ImageCause& c = cause ? *cause : dummy;
  c = ImageCause::None;
  if (!r.succeeded) {
    *why = r.failure.empty() ? "the download failed" : r.failure;
    c = causeOfFailure(r);
    return ImageVerdict::Failed;
  }
  if (!sha256(r.body.data(), r.body.size(), digest)) {
    *why = "no SHA-256 of the image";
    c = ImageCause::Network;
    return ImageVerdict::Failed;
  }
  const std::string got = sha256Hex(*digest);
  // The operator's own declaration of this very file outweighs how it looks.
  const bool publishedDigest = declared.sha256.size() == 64 && declared.sha256 == got;
  // A matching digest skips only this check; a wrong declared size still refuses the image below.
  // Running before the comparison, it reports an HTML error page as NotFirmware instead of a
  // digest mismatch.
  if (!publishedDigest && looksLikeText(r.contentType, r.body)) {
    *why = "the image is a text document (" + (r.contentType.empty() ? std::string("no type") : r.contentType) +
           "), not firmware";
    c = ImageCause::NotFirmware;
    return ImageVerdict::Failed;
  }
  const bool sizeWrong = declared.size != DeclaredImage::kNone && declared.size != static_cast<long long>(r.body.size());
  // An undeclared digest is not held against the image, but "unreadable" can never equal a hex
  // digest and so leads to refusal.
  const bool digestWrong = !declared.sha256.empty() && declared.sha256 != got;
  if (sizeWrong || digestWrong) {
    *why = std::to_string(r.body.size()) + " bytes with SHA-256 " + got + ", the version file declares " +
           declaredSize(declared.size) + " and " + declaredDigest(declared.sha256);
    c = ImageCause::Digest;
    return ImageVerdict::Refused;
  }
  return ImageVerdict::Usable;
}

}  // namespace update
