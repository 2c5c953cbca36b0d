// Fuzz target for the localized text-file loader: arbitrary file contents (byte-order marks,
// blanks, broken XML, missing or huge attributes) are loaded as the start layer loads them, from
// a file in the writable directory. Every table entry must then hold either an attribute's text
// or nothing, and a failed load must leave the tables empty.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/GameStrings.h"
#include "app/XMLDocumentEx.h"
#include "engine/Log.h"
#include "engine/platform/FileUtils.h"

namespace {

std::string g_path;

void setUpOnce() {
  if (!g_path.empty()) return;
  engine::setLogToStderr(false);
  char dir[] = "/tmp/rd_fuzz_text_XXXXXX";
  if (::mkdtemp(dir) == nullptr) __builtin_trap();
  g_path = std::string(dir) + "/gameStringEN.xml";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  setUpOnce();
  if (!engine::writeFileAtomically(g_path, data, size)) return 0;
  ClearGameStrings();
  const bool loaded = LoadGameStringFile(g_path);
  size_t total = 0;
  for (const std::string& s : _gTip) total += s.size();
  for (const std::string& s : gHXZ_TEXT) total += s.size();
  if (!loaded && total != 0) __builtin_trap();
  if (total > size) __builtin_trap();  // texts can only come from the file's bytes

  // The loader on the bytes in memory, as downloaded files are read.
  XMLDocumentEx doc;
  const int status = doc.LoadBufferEx(std::vector<uint8_t>(data, data + size));
  if (status != 0 && status != XMLDocumentEx::kErrorFileNotFound && status != XMLDocumentEx::kErrorEmptyDocument)
    __builtin_trap();
  if ((status == XMLDocumentEx::kErrorFileNotFound) != (size == 0)) __builtin_trap();
  if (const tinyxml2::XMLElement* root = doc.RootElement()) {
    if (const tinyxml2::XMLElement* first = root->FirstChildElement()) {
      volatile int sink = first->IntAttribute("MiniVordaV", 0) + first->IntAttribute("version", 0);
      (void)sink;
    }
  }
  return 0;
}
