#include "app/GameStrings.h"

#include <cstdio>

#include "app/XMLDocumentEx.h"
#include "engine/Log.h"

std::string _gTip[kTipCount];
std::string gHXZ_TEXT[kHxzTextCount];

const char* GameStringFileName(bool chinese) { return chinese ? "gameStringCN.xml" : "gameStringEN.xml"; }

void ClearGameStrings() {
  for (auto& s : _gTip) s.clear();
  for (auto& s : gHXZ_TEXT) s.clear();
}

bool LoadGameStringFile(const std::string& path) {
  XMLDocumentEx doc;
  if (doc.LoadFileEx(path.c_str()) != 0) {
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
    _gTip[k - 1] = v ? v : "";
  }
  return true;
}
