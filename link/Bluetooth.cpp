// Creation, host operations and register-map accessors of the link.
#include "link/Bluetooth.h"

#include "engine/Log.h"
#include "link/HostBridge.h"

namespace {
// Stored with release and loaded with acquire, so a thread that sees the pointer also sees
// everything init() wrote. Null until a getInstance() succeeds, and again after
// destroyInstanceForTests().
std::atomic<Bluetooth*> g_instance{nullptr};

// The host bridge, or null with a log line: a missing host must never be called.
HostBridge* bridgeOrLog() {
  HostBridge* b = hostBridge();
  if (b == nullptr) engine::log("_jobj == null");
  return b;
}
}  // namespace

// The sender thread starts here, before init() has asked the host anything, so the state gets its
// first defined values ahead of it.
Bluetooth::Bluetooth() {
  clearLinkState();
  startSender();
}

// Nothing locks the span between the load and the later store: two threads creating at once would
// each build a link, so creation stays on the frame thread.
Bluetooth* Bluetooth::getInstance() {
  if (Bluetooth* link = g_instance.load(std::memory_order_acquire)) return link;
  auto* link = new Bluetooth();
  // While init() runs, existingInstance() still returns null, so a half-built link is not handed
  // to the receive callback.
  if (!link->init()) {
    link->release();
    return nullptr;
  }
  // The first reference is the singleton's own: the link lives until the process ends.
  g_instance.store(link, std::memory_order_release);
  return link;
}

Bluetooth* Bluetooth::existingInstance() { return g_instance.load(std::memory_order_acquire); }

void Bluetooth::destroyInstanceForTests() {
  // The pointer is taken out first, so a repeated call finds null and returns. The singleton's own
  // reference is dropped last, which keeps the object alive through the calls in between.
  Bluetooth* link = g_instance.exchange(nullptr, std::memory_order_acq_rel);
  if (link == nullptr) return;
  link->unscheduleAllCallbacks();
  if (link->getParent() != nullptr) link->removeFromParent();
  link->release();
}

void Bluetooth::setHooks(LinkHooks* h) { s_hooks.store(h, std::memory_order_release); }

bool Bluetooth::init() {
  if (!Node::init()) return false;
  clearLinkState();
  bool usable = true;
  // Asks hostBridge() directly because a missing host is acceptable here: usable stays true, and
  // only a host that is present and refuses makes init() fail.
  if (HostBridge* b = hostBridge()) {
    usable = b->initBluetooth();
  } else {
    // Same as a host without the method: the app starts and simply never hears a vehicle.
    engine::log("not find initBluetooth");
  }
  if (!usable) {
    engine::log("Bluetooth init fail !");
    return false;
  }
  // Registered before the UI controller's step, so the refresh dispatch runs first each frame.
  scheduleUpdate();
  engine::log("Bluetooth init success !");
  return true;
}

// _recvCount and _recvFrontNeed must be reset together. A length left over from an old frame would
// make a shorter new frame look incomplete and leave it uncut in the window.
void Bluetooth::clearLinkState() {
  for (uint8_t& b : _recvWindow) b = 0;
  _recvCount = 0;
  _recvFrontNeed = 0;
  for (auto& e : _DataMap) e.store(0, std::memory_order_relaxed);
  for (auto& f : _refreshFlags) f.store(0, std::memory_order_relaxed);
  for (auto& v : _vehicleId) v.store(0, std::memory_order_relaxed);
  _updateWorkerStarted.store(false);
  _updateRequested.store(false);
  _updateStatus.store(0);
  _updateProgress.store(0);
  _updateTarget.store(0);
  _packetPending.store(false);
  _packetLength.store(0);
  _packetNumber.store(0);
  for (uint8_t& b : _packetPayload) b = 0;
  clearAckTable();
  _scanList.clear();
}

// Zero means not accepted, so an old acceptance cannot satisfy a wait for a later packet with the
// same number.
void Bluetooth::clearAckTable() {
  for (auto& a : _ackTable) a.store(0, std::memory_order_relaxed);
}

// ---- host operations ---------------------------------------------------------------------------

void Bluetooth::BeginScanBLE() {
  if (HostBridge* b = bridgeOrLog()) b->BeginScanBLE();
  // A new vehicle may answer differently: forget every board's registers. The byte area, the
  // vehicle identity and the refresh flags stay.
  for (int i = linkmap::kMainArea; i < linkmap::kByteArea; ++i) _DataMap[i].store(0, std::memory_order_relaxed);
  clearAckTable();
}

void Bluetooth::FinshScanBLE() {
  if (HostBridge* b = bridgeOrLog()) b->FinshScanBLE();
}

std::vector<std::string> Bluetooth::getScanBleList() {
  std::string joined;
  if (HostBridge* b = bridgeOrLog()) joined = b->GetScanBleList();
  // The cut is by bytes, so the last name kept may be shortened; the entries before it keep their
  // text and index.
  if (joined.size() > static_cast<size_t>(kScanListLimit)) joined.resize(kScanListLimit);
  _scanList.clear();
  size_t start = 0;
  // Example: "A**B" gives A, skips the empty piece at 2, then takes B with end = 4. start becomes
  // 5, past the size of 4, and the loop ends; B has index 1.
  while (start <= joined.size()) {
    size_t end = joined.find('*', start);
    if (end == std::string::npos) end = joined.size();
    if (end > start) _scanList.push_back(joined.substr(start, end - start));
    start = end + 1;
  }
  return _scanList;
}

std::string Bluetooth::ConnectBLE(int i) {
  // Runs before the index check, so even a refused index discards refreshes still pending from the
  // previous vehicle.
  for (auto& f : _refreshFlags) f.store(0, std::memory_order_relaxed);
  if (i < 0 || static_cast<size_t>(i) >= _scanList.size()) {
    engine::log("ConnectBLE: no device %d in the scan list", i);
    return "";
  }
  std::string name = _scanList[static_cast<size_t>(i)];
  // Classified before connecting, because the app type and model flags choose the mask for the
  // link's bytes. The name is returned even when there is no host, so it does not prove that a
  // connection was requested.
  if (LinkHooks* h = hooks()) h->SetAppType(name);
  if (HostBridge* b = bridgeOrLog()) b->ConnectBLE(i);
  return name;
}

void Bluetooth::SetDefaultConn(const std::string& name) {
  if (LinkHooks* h = hooks()) h->SetAppType(name);
  if (HostBridge* b = bridgeOrLog()) b->SetDefaultConn(name);
}

// No host counts as not connected, and each such call writes a log line.
bool Bluetooth::IsConnect() {
  HostBridge* b = bridgeOrLog();
  return b != nullptr && b->IsConnected();
}

// The array parameter is really a pointer, so the compiler does not check that the caller passes
// four values.
void Bluetooth::vibrateWithPatternJNI(const int64_t pattern[4], int repeat) {
  if (HostBridge* b = bridgeOrLog()) b->vibrateWithPattern(pattern, repeat);
}

// ---- register map ------------------------------------------------------------------------------

int16_t Bluetooth::entry(int i) const {
  if (i < 0 || i >= linkmap::kMapSize) {
    engine::log("register map entry %d out of range", i);
    return 0;
  }
  // Relaxed keeps a single register whole but orders nothing between registers; a reader that
  // needs a complete reply relies on the refresh flag's release and acquire.
  return _DataMap[i].load(std::memory_order_relaxed);
}

// The check covers the whole map, not one area, so callers that add an area base must keep r
// inside that area.
void Bluetooth::storeEntry(int i, int16_t v) {
  if (i < 0 || i >= linkmap::kMapSize) {
    engine::log("register map entry %d out of range", i);
    return;
  }
  _DataMap[i].store(v, std::memory_order_relaxed);
}

int Bluetooth::getMapData(int r) const { return entry(r); }

// Example: high 1 and low -1 give 0x1FFFF, which is 131071. The two words are loaded separately,
// so a reply filed in between can mix old and new halves.
unsigned Bluetooth::getMapData(int low, int high) const {
  // The low word is taken unsigned: -1 in the low register is 0xFFFF, not a borrow.
  return (static_cast<unsigned>(static_cast<uint16_t>(entry(high))) << 16) |
         static_cast<uint16_t>(entry(low));
}

int Bluetooth::getMapDataBLE(int r) const { return entry(linkmap::kBleArea + r); }

int Bluetooth::getMapDataGoKart(int r) const { return entry(linkmap::kGoKartArea + r); }

unsigned Bluetooth::getMapDataGoKart(int low, int high) const {
  return getMapData(linkmap::kGoKartArea + low, linkmap::kGoKartArea + high);
}

// Two bytes share an entry, the even offset in its low half: an entry of 0x1234 reads 0x34 at
// offset 0 and 0x12 at offset 1.
uint8_t Bluetooth::getMapByte(int i) const {
  if (i < 0 || i >= linkmap::kByteAreaBytes) {
    engine::log("byte area offset %d out of range", i);
    return 0;
  }
  const auto v = static_cast<uint16_t>(entry(linkmap::kByteArea + i / 2));
  return static_cast<uint8_t>((i & 1) ? v >> 8 : v & 0xFF);
}

// Changes only the app's copy of the register; nothing is sent to the vehicle. The same holds for
// the two setters below.
void Bluetooth::setMapData(int r, short v) { storeEntry(r, v); }

void Bluetooth::setMapDataGoKart(int r, short v) { storeEntry(linkmap::kGoKartArea + r, v); }

void Bluetooth::setMapDataXieKong(int r, short v) { storeEntry(linkmap::kFollowArea + r, v); }

// Reads 0 for a bad index, without a log line, and also until an identity has been received.
uint8_t Bluetooth::vehicleIdByte(int i) const {
  if (i < 0 || i >= kVehicleIdSize) return 0;
  return _vehicleId[i].load(std::memory_order_relaxed);
}
