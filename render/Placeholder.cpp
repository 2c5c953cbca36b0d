#include "render/Placeholder.h"

namespace render {

namespace {
bool contains(const std::string& s, const char* part) { return s.find(part) != std::string::npos; }
}  // namespace

ImageState imageStateOf(const std::string& imageName) {
  // The label has lost its extension, so the added dot lets "ON." match at its end:
  // "trigger/setButtonON.png" becomes "setButtonON.", which is on.
  const std::string base = placeholderLabel(imageName) + ".";  // keeps "ON." meaningful without a path
  for (const char* off : {"_OFF", "Off", "OFF.", "_off"}) {
    if (contains(base, off)) return ImageState::Off;
  }
  for (const char* on : {"_ON", "On", "ON.", "_on"}) {
    if (contains(base, on)) return ImageState::On;
  }
  return ImageState::Neutral;
}

Rgb placeholderFill(ImageState state) {
  switch (state) {
    case ImageState::On: return {46, 160, 84};
    case ImageState::Off: return {112, 112, 112};
    case ImageState::Neutral: break;
  }
  return {78, 98, 128};
}

Rgb placeholderBorder(ImageState state) {
  switch (state) {
    case ImageState::On: return {150, 235, 170};
    case ImageState::Off: return {190, 190, 190};
    case ImageState::Neutral: break;
  }
  return {160, 180, 210};
}

std::string placeholderLabel(const std::string& imageName) {
  std::string base = imageName;
  // Folders go first, so their dots cannot cut the name: "v1.2/dial" gives "dial".
  const size_t slash = base.find_last_of("/\\");
  if (slash != std::string::npos) base = base.substr(slash + 1);
  const size_t dot = base.find_last_of('.');
  // A leading dot stays, so ".png" does not become empty.
  if (dot != std::string::npos && dot > 0) base = base.substr(0, dot);
  return base;
}

bool placeholderShowsLabel(const std::string& imageName) {
  // Needs the full name, as the label drops folders.
  if (imageName.rfind("ui/", 0) == 0) return false;
  return !contains(placeholderLabel(imageName), "NoText");
}

}  // namespace render
