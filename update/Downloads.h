// What the update client accepts from the server, as pure functions of an answer, so that the
// handlers and the fuzz target judge answers by the same code.
//
// Rules:
//  1. A transfer counts only when the HTTP client calls it succeeded (whole, 2xx, within its
//     bounds: engine/platform/HttpClient.h).
//  2. Per kind a size cap, enforced by the client while the body arrives.
//  3. A firmware image is not text: a text/* type, or a body that opens as an HTML or XML
//     document after an optional byte-order mark and blanks, is a failed download.
//  4. A version file may declare, per part, the image's size and SHA-256 in the attributes
//     "<version attribute>_size" and "<version attribute>_sha256". An image that does not match
//     a declaration is refused; a declaration that cannot be read refuses every image.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/platform/HttpClient.h"
#include "link/ImageDigest.h"

namespace tinyxml2 {
class XMLElement;
}

namespace update {

constexpr size_t kMaxXmlBytes = 64u * 1024u;      // version file, app configuration
constexpr size_t kMaxImageBytes = 1024u * 1024u;  // a firmware image

// What a version file declared for one part's image.
struct DeclaredImage {
  static constexpr long long kNone = -1;        // no size declared
  static constexpr long long kUnreadable = -2;  // declared, but not a size: refuse every image
  long long size = kNone;
  std::string sha256;  // lower-case hex; "" not declared; "unreadable" declared but not a digest
  bool any() const { return size != kNone || !sha256.empty(); }
};

// element: the version file's element; attribute: the version attribute the part was decided on.
DeclaredImage declaredFor(const tinyxml2::XMLElement& element, const std::string& attribute);

bool looksLikeText(const std::string& contentType, const std::vector<uint8_t>& body);

enum class ImageVerdict {
  Usable,   // hand it to the upload
  Failed,   // a failed download: retried, then status 10
  Refused,  // does not match what the version file declared: status 2, no retry
};
// digest: the image's SHA-256 (set for Usable); why: a sentence for the log (not for Usable).
ImageVerdict judgeImage(const engine::HttpClient::Response& r, const DeclaredImage& declared, Sha256* digest,
                        std::string* why);

}  // namespace update
