/*
 * Turns a failure status and the process-wide PageNotes into the message and hint the rider reads.
 * The download handlers fill the notes, and the page hands them back with the status when it shows
 * a failure. Unpublished firmware outranks every status; after that a recorded cause can refine
 * the text.
 */
#include "update/PageNotes.h"

#include "app/GameStrings.h"

namespace update {

namespace {
constexpr int kStatusNoImage = 2;
constexpr int kStatusNotAccepted = 4;
constexpr int kStatusStoppedAnswering = 6;
constexpr int kStatusRejected = 8;
constexpr int kStatusDownloadFailed = 10;

// An index outside the table yields a static empty string, so the returned reference is valid
// either way.
const std::string& tip(int i) {
  static const std::string none;
  return (i >= 0 && i < kTipCount) ? _gTip[i] : none;
}

// A rider text, or the status table's own message when the text file lacks it.
std::string textOr(const char* key, int status) {
  const std::string& t = riderText(key);
  return t.empty() ? tip(status) : t;
}
}  // namespace

PageNotes& pageNotes() {
  static PageNotes notes;
  return notes;
}

// Assigns in place: references already taken from pageNotes() stay valid and read the defaults.
void resetPageNotes() { pageNotes() = PageNotes(); }

std::string failureMessage(int status, const PageNotes& notes) {
  if (notes.noFirmwarePublished) return textOr("updateNoFirmware", status);
  // The cause describes an image answer, so other statuses ignore it. Status 10 with TooLarge
  // gives updateTooLarge; with Network it keeps the table's text.
  if (status == kStatusDownloadFailed || status == kStatusNoImage) {
    switch (notes.cause) {
      case ImageCause::TooLarge:
        return textOr("updateTooLarge", status);
      case ImageCause::Framing:
        return textOr("updateFramedWrongly", status);
      case ImageCause::NotFirmware:
        return textOr("updateNotFirmware", status);
      case ImageCause::Digest:
        return textOr("updateDigestMismatch", status);
      default:
        break;
    }
  }
  return tip(status);
}

std::string failureHint(int status, const PageNotes& notes) {
  if (notes.noFirmwarePublished) return riderText("updateHintNoFirmware");
  switch (status) {
    case kStatusNotAccepted:
    case kStatusRejected:
      return riderText("updateHintVehicleRefused");
    case kStatusStoppedAnswering:
      return riderText("updateHintVehicleLink");
    default:
      break;
  }
  // None and Network yield an empty hint, which ToUpdateStep replaces with updateHintNetwork.
  if (notes.cause != ImageCause::None && notes.cause != ImageCause::Network) return riderText("updateHintServer");
  return "";  // the scene's own hint: the phone and the internet connection
}

}  // namespace update
