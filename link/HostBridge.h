// HostBridge: the host activity's radio, vibrator and tilt sensor, as the link sees them.
// Exactly the operations of the host activity "AppActivity"; each backend (hosts/jni for the
// Android form, hosts/sim for virtual vehicles) implements them.
//
// Contract:
//  1. Calls come from the frame thread, and from the upload worker while it waits for a
//     reconnect; a backend accepts calls from either thread, one at a time.
//  2. A backend that cannot perform an operation logs and answers with the defaults below.
//  3. Received bytes go to the link through rdDeliverReceivedBytes() on the host's own thread, one
//     call at a time; tilt values through rdDeliverAccuracyChanged().
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class HostBridge {
 public:
  virtual ~HostBridge() = default;

  // True when the radio is usable. Missing on the host: counts as true.
  virtual bool initBluetooth() = 0;
  virtual void BeginScanBLE() = 0;
  virtual void FinshScanBLE() = 0;
  // Names found so far, joined by "*"; empty when the host cannot tell.
  virtual std::string GetScanBleList() = 0;
  // Connect to entry i of the scan list.
  virtual void ConnectBLE(int i) = 0;
  // Connect to this name without a scan.
  virtual void SetDefaultConn(const std::string& name) = 0;
  // True while connected. Missing on the host: false.
  virtual bool IsConnected() = 0;
  // n <= 20 bytes, written to the vehicle in order.
  virtual void SendMessage(const uint8_t* bytes, int n) = 0;
  // Vibrator pattern of four durations in ms (off, on, off, on), repeat index (-1: no repeat).
  virtual void vibrateWithPattern(const int64_t pattern[4], int repeat) = 0;
  // Offers a file of the writable directory to the rider's other apps (the ride log's export).
  // Optional on the host: false when it does not offer sharing, and the caller shows the path.
  virtual bool shareFile(const std::string& path) {
    (void)path;
    return false;
  }
  // Opens an http(s) address in the rider's browser or app store (the app-update page's store
  // link). Optional on the host: false when it cannot, and the caller logs.
  virtual bool openURL(const std::string& url) {
    (void)url;
    return false;
  }
  // Offers several files at once (the ride log's export of all rides). Optional: false when the
  // host does not offer it, and the caller copies them to a folder it names.
  virtual bool shareFiles(const std::vector<std::string>& paths) {
    (void)paths;
    return false;
  }
  // Asks the rider for a line of text with the phone's keyboard (renaming a ride); the answer
  // comes later on the frame thread through `done` (not called when the rider cancels).
  // Optional: false when the host offers no text entry.
  virtual bool askText(const std::string& title, const std::string& initial,
                       std::function<void(const std::string&)> done) {
    (void)title;
    (void)initial;
    (void)done;
    return false;
  }
};

// The bridge the link uses. Not owned; set before the link is created (app start-up or a test).
HostBridge* hostBridge();
void setHostBridge(HostBridge* bridge);

// Native callbacks, called by a backend on the host's thread.
// Received bytes in arrival order (the link's ReadMsg).
void rdDeliverReceivedBytes(const uint8_t* bytes, int n);
// Two tilt values (the UI controller's OnAccuracyChanged, handed to the frame thread).
void rdDeliverAccuracyChanged(int x, int y);
// Where rdDeliverAccuracyChanged() sends the tilt values (the UI controller sets it and hands
// them to the frame thread itself). Empty: the values are dropped. Any thread.
void setAccuracyHandler(std::function<void(int, int)> handler);

// The scan list as every backend hands it to the link: the names a backend lists, in its order,
// joined by "*". A name that is empty or holds a "*" would split or vanish in the join, so it is
// not listed, and whole names only fit the link's buffer (kScanListBytes): the index of a name
// in the list the link sees is its index in scanListNames(), which ConnectBLE(i) relies on.
inline constexpr size_t kScanListBytes = 2000;
// The positions in `names` of the names that are listed, in order.
inline std::vector<size_t> scanListIndices(const std::vector<std::string>& names) {
  std::vector<size_t> listed;
  size_t bytes = 0;
  for (size_t i = 0; i < names.size(); ++i) {
    const std::string& n = names[i];
    if (n.empty() || n.find('*') != std::string::npos) continue;
    const size_t more = n.size() + (listed.empty() ? 0 : 1);
    if (bytes + more > kScanListBytes) break;
    bytes += more;
    listed.push_back(i);
  }
  return listed;
}
inline std::vector<std::string> scanListNames(const std::vector<std::string>& names) {
  std::vector<std::string> listed;
  for (size_t i : scanListIndices(names)) listed.push_back(names[i]);
  return listed;
}
inline std::string joinScanList(const std::vector<std::string>& listed) {
  std::string joined;
  for (const std::string& n : listed) {
    if (!joined.empty()) joined += "*";
    joined += n;
  }
  return joined;
}
