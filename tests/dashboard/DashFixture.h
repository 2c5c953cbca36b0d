// Shared helpers of the dashboard tests: the controller in a running scene (UiFixture), register
// values put straight into the link's map, row texts, and a connection to a virtual vehicle.
#pragma once

#include <string>

#include "engine/ui/PageView.h"
#include "engine/ui/Text.h"
#include "link/RegisterAreas.h"
#include "ui/MenuRows.h"
#include "ui/UiFixture.h"

namespace dashtest {

// One read request: device code, start register, byte count.
struct Read {
  int device, address, count;
  bool operator==(const Read&) const = default;
};
inline std::ostream& operator<<(std::ostream& os, const Read& r) {
  return os << "{dev " << r.device << ", " << r.address << ", " << r.count << "}";
}

class DashFixture : public uitest::UiFixture {
 protected:
  // The controller for a vehicle of this name, without a connection (refresh tests).
  void startAs(const std::string& deviceName) {
    start();
    ui_->SetAppType(deviceName);
    clearSent();
  }
  // The same, after the first frames (the scan start clears the register map), so registers put
  // in afterwards stay.
  void startIdle(const std::string& deviceName) {
    start();
    frames(2);
    ui_->SetAppType(deviceName);
    clearSent();
  }
  // Connects to a virtual vehicle of this name, the only one in range, and waits for the
  // connected state.
  sim::VirtualVehicle& connectTo(const std::string& deviceName) {
    sim::VirtualVehicle& v = host_->addVehicle(deviceName);
    start();
    for (int i = 0; i < 60 * 10 && ui_->_connectState != 5; ++i) frames(1);
    EXPECT_EQ(ui_->_connectState, 5) << deviceName << " did not connect";
    return v;
  }

  void reg(int n, int v) { link_->setMapData(n, static_cast<short>(v)); }
  void battery(int n, int v) { link_->setMapData(linkmap::kBatteryArea + n, static_cast<short>(v)); }
  void module(int n, int v) { link_->setMapData(linkmap::kBleArea + n, static_cast<short>(v)); }
  void u32(int low, unsigned v) {
    reg(low, static_cast<int16_t>(v & 0xFFFF));
    reg(low + 1, static_cast<int16_t>(v >> 16));
  }

  static std::string text(const engine::ui::Text* t) { return t ? t->getString() : std::string("<none>"); }
  static std::string row(const InfoPageNodes& page, const char* name) {
    memuText* r = page.rows.get(name);
    return r && r->text() ? r->text()->getString() : std::string("<none>");
  }

  // Reads sent since the last clearSent(), in order.
  std::vector<Read> reads() const {
    std::vector<Read> v;
    for (const uitest::SentFrame& f : sent())
      if (f.command == 1 || f.command == 0x61) v.push_back({f.device, f.address, f.count()});
    return v;
  }
  // Joystick writes (four bytes at 123): (Y, X) in order.
  std::vector<std::pair<int, int>> joystickWrites() const {
    std::vector<std::pair<int, int>> v;
    for (const uitest::SentFrame& f : sent()) {
      if (f.command != 3 || f.address != 123 || f.payload.size() != 4) continue;
      const int y = static_cast<int16_t>(f.payload[0] | (f.payload[1] << 8));
      const int x = static_cast<int16_t>(f.payload[2] | (f.payload[3] << 8));
      v.emplace_back(y, x);
    }
    return v;
  }
  int page() const { return ui_->currentPage(); }
};

}  // namespace dashtest
