// What the update page knows beyond the status code it shares with the upload: why the last
// download failed (so the rider reads the real cause, not "check the internet connection"), the
// facts of the last image answer that the handler's fixed signature does not carry, and the
// samples of the time-left estimate.
//
// Thread: frame thread. One update page per process; a new flow starts from a clean slate
// (resetPageNotes, called by onTouchToUpdate and the check-again step).
#pragma once

#include <cstdint>
#include <string>

#include "engine/platform/HttpClient.h"
#include "update/Downloads.h"

namespace update {

struct PageNotes {
  // Why the failure now shown (or about to be) happened; None: the status says it all.
  ImageCause cause = ImageCause::None;
  // The vehicle has no firmware address on the server: nothing is asked for.
  bool noFirmwarePublished = false;
  // The last image answer, as GetUpdateFileFinish cannot be handed it.
  bool haveAnswer = false;
  engine::HttpClient::Response::Fault fault = engine::HttpClient::Response::Fault::None;
  std::string contentType;
  std::string failure;
  // Time-left estimate: the image being sent and when its packets started.
  size_t imageBytes = 0;
  int64_t packetsStartMs = -1;
  int packetsStartProgress = 0;
  // Until when the line that says why back is refused stays shown (engine clock, ms).
  int64_t backRefusedUntilMs = -1;
};

PageNotes& pageNotes();
void resetPageNotes();

// Texts of the page that the status table does not have (both languages, rider texts).
// The message after "part: " for a failure status s.
std::string failureMessage(int status, const PageNotes& notes);
// The hint line under the failure headline: what the rider (or the operator) can do.
std::string failureHint(int status, const PageNotes& notes);

}  // namespace update
