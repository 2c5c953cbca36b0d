/*
 * Copies the attributes of one XML element, the first child of the root, into two arrays read by
 * number and a map read by key. A successful load replaces all three, so nothing of an earlier
 * language remains. Without that element the load returns before it touches them.
 */
#include "app/GameStrings.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <string_view>

#include "app/XMLDocumentEx.h"
#include "engine/Log.h"

std::string _gTip[kTipCount];
std::string gHXZ_TEXT[kHxzTextCount];

namespace {
// Attribute name without its "rd_" prefix -> text.
std::map<std::string, std::string, std::less<>>& riderTexts() {
  static std::map<std::string, std::string, std::less<>> texts;
  return texts;
}
}  // namespace

// The reference points into the map, so it holds only until the next load or clear.
const std::string& riderText(const char* key) {
  static const std::string empty;
  auto& texts = riderTexts();
  auto it = texts.find(std::string_view(key));
  return it == texts.end() ? empty : it->second;
}

const char* GameStringFileName(bool chinese) { return chinese ? "gameStringCN.xml" : "gameStringEN.xml"; }

void ClearGameStrings() {
  for (auto& s : _gTip) s.clear();
  for (auto& s : gHXZ_TEXT) s.clear();
  riderTexts().clear();
}

bool LoadGameStringFile(const std::string& path) {
  XMLDocumentEx doc;
  if (doc.LoadFileEx(path.c_str()) != 0) {
    // No return here: a failed load leaves the document without a root, and the check below ends
    // the call.
    engine::log("error :can't load: %s", path.c_str());
  }
  const tinyxml2::XMLElement* root = doc.RootElement();
  const tinyxml2::XMLElement* first = root ? root->FirstChildElement() : nullptr;
  if (!first) return false;
  char name[16];
  for (int k = 1; k <= kHxzTextCount; ++k) {
    std::snprintf(name, sizeof name, "hxz%d", k);
    const char* v = first->Attribute(name);
    gHXZ_TEXT[k - 1] = v ? v : "";
  }
  for (int k = 1; k <= kTipCount; ++k) {
    std::snprintf(name, sizeof name, "tip%d", k);
    const char* v = first->Attribute(name);
    // Attributes count from 1 and the array from 0: "tip12" lands in _gTip[11]. An absent
    // attribute overwrites the old text with an empty one.
    _gTip[k - 1] = v ? v : "";
  }
  auto& texts = riderTexts();
  texts.clear();
  for (const tinyxml2::XMLAttribute* a = first->FirstAttribute(); a; a = a->Next()) {
    // The offset 3 is the length of the prefix: "rd_abc" is stored under "abc".
    if (std::strncmp(a->Name(), "rd_", 3) == 0) texts[a->Name() + 3] = a->Value();
  }
  return true;
}
