// Fixture of the settings tests: the controller in a running scene with a chosen family, plus
// read-outs of the settings rows (button state, slider text and percent, row colour).
#pragma once

#include <string>

#include "engine/ui/Button.h"
#include "engine/ui/ImageView.h"
#include "engine/ui/ListView.h"
#include "engine/ui/Slider.h"
#include "engine/ui/Text.h"
#include "ui/MenuRows.h"
#include "ui/UiFixture.h"

namespace settingstest {

// Device names that identification puts into each family, without model flags.
constexpr const char* kFamily0 = "K8";
constexpr const char* kFamily1 = "Taloxa";
constexpr const char* kFamily2 = "E9 Scooter";
constexpr const char* kFamily3 = "H2Vorda77";

inline const engine::Color3B kWhite{255, 255, 255};
inline const engine::Color3B kGrey{77, 77, 77};

class SettingsTest : public uitest::UiFixture {
 protected:
  void SetUp() override {
    UiFixture::SetUp();
    start();
    frames(2);
  }
  // Switches the controller to the family of `deviceName` and forgets what was sent.
  void family(const char* deviceName) {
    ui_->SetAppType(deviceName);
    clearSent();
  }
  // Family 3, third generation, with the model code m.
  void scooterIII(int m) {
    family(kFamily3);
    link_->setMapData(26, static_cast<short>(0x8000));
    link_->setMapData(29, static_cast<short>(m));
  }

  // On/off state a button row shows: "ON" images, "OFF" images, or "none" when never drawn.
  static std::string shown(const menuButton* row) {
    if (row == nullptr || row->button() == nullptr) return "missing";
    const std::string& image = row->button()->getNormalTextureName();
    if (image.find("ON.png") != std::string::npos) return "on";
    if (image.find("OFF.png") != std::string::npos) return "off";
    return "none";
  }
  static std::string shown(const SettingsPageNodes& page, const char* name) { return shown(page.buttons.get(name)); }
  static std::string text(const SettingsPageNodes& page, const char* name) {
    const menuSlider* s = page.sliders.get(name);
    return s && s->text() ? s->text()->getString() : "<missing>";
  }
  static int percent(const SettingsPageNodes& page, const char* name) {
    const menuSlider* s = page.sliders.get(name);
    return s && s->slider() ? s->slider()->getPercent() : -1000;
  }
  static engine::ui::Slider* bar(const SettingsPageNodes& page, const char* name) {
    const menuSlider* s = page.sliders.get(name);
    return s ? s->slider() : nullptr;
  }
  static engine::Node* row(const SettingsPageNodes& page, const char* path) {
    return page.list ? page.list->getChildByPath(path) : nullptr;
  }

  // Writes (command 3) to `address` on board `device`, values in order.
  std::vector<int> writesTo(uint8_t device, uint8_t address) const {
    std::vector<int> v;
    for (const uitest::SentFrame& f : sent())
      if (f.device == device && f.command == 3 && f.address == address) v.push_back(f.value());
    return v;
  }
  using UiFixture::writesTo;
  // Reads of `address` with byte count `count`, any family.
  int readsOf(uint8_t address, int count) const {
    int n = 0;
    for (const uitest::SentFrame& f : sent())
      if ((f.command == 1 || f.command == 0x61) && f.address == address && f.count() == count) ++n;
    return n;
  }
  using UiFixture::readsOf;
};

}  // namespace settingstest
