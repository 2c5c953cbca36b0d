// Placeholder: how the renderer shows an image that the content does not ship. A labelled shape
// whose colour tells the image's state, so an "_ON" switch looks different from an "_OFF" one and
// every page stays usable without art.
#pragma once

#include <cstdint>
#include <string>

namespace render {

enum class ImageState { On, Off, Neutral };

// State read from the image name: "_OFF", "Off", "OFF." (and "_off") mean off; "_ON", "On",
// "ON." (and "_on") mean on; anything else is neutral. Off is tested first, so "setButtonOFF.png"
// is off even though "Button" contains "on".
ImageState imageStateOf(const std::string& imageName);

struct Rgb {
  uint8_t r, g, b;
};
Rgb placeholderFill(ImageState state);
Rgb placeholderBorder(ImageState state);

// What the placeholder says: the last path part of the name without its extension
// ("trigger/setButtonON.png" -> "setButtonON").
std::string placeholderLabel(const std::string& imageName);

// Whether the tile carries its label at all. Not for the scenes' control backgrounds ("ui/...":
// rows, plain buttons, spinners, whose own texts sit on them) nor for images whose name says they
// carry no text ("...NoText..."): a name there would only cover the texts a person has to read.
bool placeholderShowsLabel(const std::string& imageName);

// A tile larger than this on both sides stands in for a backdrop (a meter, a colour wheel, a
// picture) that the page draws on, over and under: it is a faint frame without a label.
constexpr float kBackdropSide = 200;
// Labels are shrunk to fit their tile; below this size (design units) they are left out.
constexpr float kMinLabelSize = 10;

}  // namespace render
