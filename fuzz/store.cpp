// Fuzz target for the persisted store's file reader. Whatever bytes the file holds (a torn write,
// another program's file, a disk error), reading it must not fault, and a store that was read
// must survive being written back: formatting what was read and reading it again gives exactly
// the same keys and values. The bytes also go through the real file path once, with the typed
// getters the app uses.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>

#include "engine/Log.h"
#include "engine/platform/FileUtils.h"
#include "engine/platform/UserDefault.h"

namespace {

std::string g_path;

void setUpOnce() {
  if (!g_path.empty()) return;
  engine::setLogToStderr(false);
  char dir[] = "/tmp/rd_fuzz_store_XXXXXX";
  if (::mkdtemp(dir) == nullptr) __builtin_trap();
  engine::FileUtils::getInstance()->setWritablePath(dir);
  g_path = engine::UserDefault::getInstance()->filePath();
  if (g_path.empty()) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  setUpOnce();
  std::map<std::string, std::string> values;
  const bool ok = engine::UserDefault::parseFile(data, size, values);
  if (!ok && !values.empty()) __builtin_trap();  // a refused file yields nothing half-read
  if (ok) {
    const std::string text = engine::UserDefault::formatFile(values);
    std::map<std::string, std::string> again;
    if (!engine::UserDefault::parseFile(reinterpret_cast<const uint8_t*>(text.data()), text.size(), again))
      __builtin_trap();
    if (again != values) __builtin_trap();
  }

  // The same bytes as the store's file on the disk, read at start-up by the app's getters.
  if (!engine::writeFileAtomically(g_path, data, size)) return 0;
  engine::UserDefault* store = engine::UserDefault::getInstance();
  store->reloadFromDisk();
  // Unsigned sums: the stored integers may be anything.
  volatile unsigned sink = static_cast<unsigned>(store->getIntegerForKey("_lyMode", 0)) +
                           static_cast<unsigned>(store->getIntegerForKey("_batterCapacityKind", 5));
  sink = sink + store->getBoolForKey("MetricValue", true);
  sink = sink + static_cast<unsigned>(store->getStringForKey("lastConnDevice", "defaultNoDevice").size());
  for (const auto& [key, value] : values) {
    if (store->getStringForKey(key, "") != value) __builtin_trap();  // the file path reads the same
    sink = sink + static_cast<unsigned>(store->getIntegerForKey(key, -1)) + store->getBoolForKey(key, false);
  }
  // The range reads of the app's stored numbers: in range, or the default, whatever was stored.
  struct Range {
    const char* key;
    int min, max, fallback;
  };
  static const Range kRanges[] = {{"_batterCapacityKind", 0, 9, 5}, {"_lyMode", 0, 1, 0},
                                  {"rd_alarmSpeed10", 50, 800, 250}, {"rd_rideBudgetMiB", 10, 2000, 50}};
  for (const Range& r : kRanges) {
    const int v = store->getIntegerInRange(r.key, r.min, r.max, r.fallback);
    if (v != r.fallback && (v < r.min || v > r.max)) __builtin_trap();
    sink = sink + static_cast<unsigned>(4 + v);  // a sum the app makes: cannot overflow now
  }
  for (const auto& [key, value] : values) {
    const int v = store->getIntegerInRange(key, -3, 3, 0);
    if (v < -3 || v > 3) __builtin_trap();
    if (v != 0 && store->getIntegerForKey(key, 0) != v) __builtin_trap();  // in range: read as stored
  }
  (void)sink;
  return 0;
}
