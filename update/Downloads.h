// What the update client accepts from the server, as pure functions of an answer, so that the
// handlers and the fuzz target judge answers by the same code.
//
// Rules:
//  1. A transfer counts only when the HTTP client calls it succeeded (whole, 2xx, within its
//     bounds: engine/platform/HttpClient.h).
//  2. Per kind a size cap, enforced by the client while the body arrives.
//  3. A firmware image is not markup: a Content-Type that names text, HTML, XML or JSON, or a
//     body that opens with "<" after an optional byte-order mark and blank space, in UTF-8 or in
//     any UTF-16 or UTF-32 form (with or without a mark), is a failed download. Only a body
//     whose SHA-256 the version file declares, and matches, is taken whatever it opens with: it is
//     byte for byte the file the operator published.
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

// A media type that names text, HTML, XML or JSON (any of the values, when several were sent).
bool namesMarkup(const std::string& contentType);
// A body that opens with "<" after a byte-order mark and blank space, in any Unicode form.
bool opensAsMarkup(const std::vector<uint8_t>& body);
bool looksLikeText(const std::string& contentType, const std::vector<uint8_t>& body);

enum class ImageVerdict {
  Usable,   // hand it to the upload
  Failed,   // a failed download: retried, then status 10
  Refused,  // does not match what the version file declared: status 2, no retry
};
// Why an image was not usable, for the rider's message (update/UpdateFailure.h).
enum class ImageCause {
  None,
  Network,      // the connection failed or was cut, a time bound, an HTTP error
  TooLarge,     // above the size bound
  Framing,      // framed so that its bytes are in doubt (coded, partial, listed lengths, not 200)
  NotFirmware,  // markup: an error page or document
  Digest,       // not the size or SHA-256 the version file declares
};
ImageCause causeOfFailure(const engine::HttpClient::Response& r);

// digest: the image's SHA-256 (set for Usable); why: a sentence for the log (not for Usable);
// cause: why it is not usable (None for Usable).
ImageVerdict judgeImage(const engine::HttpClient::Response& r, const DeclaredImage& declared, Sha256* digest,
                        std::string* why, ImageCause* cause = nullptr);

}  // namespace update
