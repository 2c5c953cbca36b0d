/*
 * Reads what a version file declares about an image, then turns a finished download into one
 * verdict. The declaration is taken when the version file is parsed and handed to judgeImage once
 * the image arrives. There the checks run in order, transfer, text, digest, declaration, and the
 * first that fails decides. No state is kept between calls.
 */
#include "update/Downloads.h"

#include <tinyxml2.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace update {

DeclaredImage declaredFor(const tinyxml2::XMLElement& element, const std::string& attribute) {
  DeclaredImage d;
  if (attribute.empty()) return d;
  if (const char* size = element.Attribute((attribute + "_size").c_str())) {
    char* end = nullptr;
    // strtoll sets errno on overflow but never clears it, so an older error would spoil a good
    // size.
    errno = 0;
    const long long v = std::strtoll(size, &end, 10);
    // strtoll skips blanks and takes a sign, so the first character must be a digit; otherwise
    // "-1" would parse to kNone and switch the size check off.
    const bool digits = size[0] >= '0' && size[0] <= '9';
    d.size = (digits && errno == 0 && end != size && *end == '\0') ? v : DeclaredImage::kUnreadable;
  }
  if (const char* digest = element.Attribute((attribute + "_sha256").c_str())) {
    Sha256 parsed{};
    // Encoding the parsed digest again gives the same spelling judgeImage compares with.
    d.sha256 = parseSha256Hex(digest, &parsed) ? sha256Hex(parsed) : std::string("unreadable");
  }
  return d;
}

bool looksLikeText(const std::string& contentType, const std::vector<uint8_t>& body) {
  size_t t = 0;
  while (t < contentType.size() && (contentType[t] == ' ' || contentType[t] == '\t')) ++t;
  static const char kText[] = "text/";
  bool text = contentType.size() - t >= sizeof kText - 1;
  for (size_t k = 0; text && k < sizeof kText - 1; ++k)
    text = std::tolower(static_cast<unsigned char>(contentType[t + k])) == kText[k];
  if (text) return true;

  size_t i = 0;
  if (body.size() >= 3 && body[0] == 0xEF && body[1] == 0xBB && body[2] == 0xBF) i = 3;
  while (i < body.size() && (body[i] == ' ' || body[i] == '\t' || body[i] == '\r' || body[i] == '\n')) ++i;
  static const char* const kMarkup[] = {"<!doctype", "<html", "<?xml", "<head", "<body", "<!--"};
  for (const char* m : kMarkup) {
    const size_t n = std::strlen(m);
    // i never passes body.size(), so the subtraction cannot wrap, even for an empty body.
    if (body.size() - i < n) continue;
    bool same = true;
    for (size_t k = 0; k < n && same; ++k) same = std::tolower(body[i + k]) == m[k];
    if (same) return true;
  }
  return false;
}

ImageVerdict judgeImage(const engine::HttpClient::Response& r, const DeclaredImage& declared, Sha256* digest,
                        std::string* why) {
  if (!r.succeeded) {
    *why = r.failure.empty() ? "the download failed" : r.failure;
    return ImageVerdict::Failed;
  }
  // Comes before the comparison so that an error page sent as a success is Failed and retried, not
  // Refused.
  if (looksLikeText(r.contentType, r.body)) {
    *why = "the image is a text document (" + (r.contentType.empty() ? std::string("no type") : r.contentType) +
           "), not firmware";
    return ImageVerdict::Failed;
  }
  if (!sha256(r.body.data(), r.body.size(), digest)) {
    *why = "no SHA-256 of the image";
    return ImageVerdict::Failed;
  }
  const std::string got = sha256Hex(*digest);
  // kUnreadable is -2, which no body size equals, so it always counts as wrong.
  const bool sizeWrong = declared.size != DeclaredImage::kNone && declared.size != static_cast<long long>(r.body.size());
  const bool digestWrong = !declared.sha256.empty() && declared.sha256 != got;
  if (sizeWrong || digestWrong) {
    *why = std::to_string(r.body.size()) + " bytes with SHA-256 " + got + ", the version file declares " +
           (declared.size == DeclaredImage::kNone ? std::string("no size") : std::to_string(declared.size) + " bytes") +
           " and " + (declared.sha256.empty() ? std::string("no digest") : declared.sha256);
    return ImageVerdict::Refused;
  }
  return ImageVerdict::Usable;
}

}  // namespace update
