// What the scene loader's parts share: short-name equality and the answers of the builder's casts,
// worked out once per dynamic type. Private to engine/SceneLoader.cpp, NodeReader.cpp and
// SceneNodeData.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "engine/Node.h"
#include "engine/SceneLoader.h"
#include "engine/Sprite.h"
#include "engine/TypeMemo.h"
#include "engine/ui/Button.h"
#include "engine/ui/ImageView.h"
#include "engine/ui/Layout.h"
#include "engine/ui/ListView.h"
#include "engine/ui/LoadingBar.h"
#include "engine/ui/PageView.h"
#include "engine/ui/Slider.h"
#include "engine/ui/Text.h"

namespace engine::sceneparts {

// Equality of two names of n bytes, 1 <= n <= 16, by two overlapping loads from each end instead
// of a call to memcmp or a loop that mispredicts its exit.
inline bool sameShortName(const char* a, const char* b, size_t n) {
  const auto load64 = [](const char* p) { uint64_t v; std::memcpy(&v, p, 8); return v; };
  const auto load32 = [](const char* p) { uint32_t v; std::memcpy(&v, p, 4); return v; };
  if (n >= 8) return load64(a) == load64(b) && load64(a + n - 8) == load64(b + n - 8);
  if (n >= 4) return load32(a) == load32(b) && load32(a + n - 4) == load32(b + n - 4);
  return a[0] == b[0] && a[n / 2] == b[n / 2] && a[n - 1] == b[n - 1];
}

// What the builder's dynamic_casts answer for a node, as bits, worked out once per dynamic type.
enum : uint16_t {
  kWidget = 1 << 0, kSprite = 1 << 1, kImageView = 1 << 2, kText = 1 << 3, kBMFont = 1 << 4,
  kTextField = 1 << 5, kButton = 1 << 6, kSlider = 1 << 7, kLoadingBar = 1 << 8, kLayout = 1 << 9,
  kListView = 1 << 10, kPageView = 1 << 11, kHandler = 1 << 12,
};

inline uint16_t castsOf(Node* n) {
  uint16_t b = 0;
  if (dynamic_cast<ui::Widget*>(n)) b |= kWidget;
  if (dynamic_cast<Sprite*>(n)) b |= kSprite;
  if (dynamic_cast<ui::ImageView*>(n)) b |= kImageView;
  if (dynamic_cast<ui::Text*>(n)) b |= kText;
  if (dynamic_cast<ui::TextBMFont*>(n)) b |= kBMFont;
  if (dynamic_cast<ui::TextField*>(n)) b |= kTextField;
  if (dynamic_cast<ui::Button*>(n)) b |= kButton;
  if (dynamic_cast<ui::Slider*>(n)) b |= kSlider;
  if (dynamic_cast<ui::LoadingBar*>(n)) b |= kLoadingBar;
  if (dynamic_cast<ui::Layout*>(n)) b |= kLayout;
  if (dynamic_cast<ui::ListView*>(n)) b |= kListView;
  if (dynamic_cast<ui::PageView*>(n)) b |= kPageView;
  if (dynamic_cast<WidgetCallbackHandler*>(n)) b |= kHandler;
  return b;
}

inline uint16_t traitsOf(Node* n) {
  thread_local TypeMemo<uint16_t> memo;
  return memo.get(n, castsOf);
}

}  // namespace engine::sceneparts
