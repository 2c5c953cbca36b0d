// Test helper: a loaded scene file with look-ups by the code's path rule (each part a direct child).
#pragma once

#include <tinyxml2.h>

#include <string>
#include <vector>

namespace restest {

inline const char* kSceneSource = "res/scene/CarScene.src.xml";
inline const char* kSceneEN = "res/CarScene_EN.csb";
inline const char* kSceneCN = "res/CarScene_CH_KDC.csb";

class SceneDoc {
 public:
  explicit SceneDoc(const std::string& path) : path_(path) { loaded_ = doc_.LoadFile(path.c_str()) == tinyxml2::XML_SUCCESS; }
  bool Loaded() const { return loaded_ && Root(); }
  const std::string& Path() const { return path_; }
  const tinyxml2::XMLElement* Root() const {
    const tinyxml2::XMLElement* r = doc_.RootElement();
    return r && std::string(r->Name()) == "Scene" ? r : nullptr;
  }

  static const tinyxml2::XMLElement* Child(const tinyxml2::XMLElement* parent, const std::string& name) {
    for (auto* c = parent ? parent->FirstChildElement("Node") : nullptr; c; c = c->NextSiblingElement("Node"))
      if (const char* n = c->Attribute("name"); n && name == n) return c;
    return nullptr;
  }

  // "a/b/c": child "c" of child "b" of the root's child "a".
  const tinyxml2::XMLElement* Find(const std::string& path) const {
    const tinyxml2::XMLElement* node = Root();
    size_t start = 0;
    while (node && start <= path.size()) {
      size_t slash = path.find('/', start);
      std::string part = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
      node = Child(node, part);
      if (slash == std::string::npos) break;
      start = slash + 1;
    }
    return node;
  }

  // The kind the loader creates: a node with a custom class is made by that class's reader.
  static std::string EffectiveKind(const tinyxml2::XMLElement* e) {
    if (e->Attribute("class")) return "Node";
    const char* k = e->Attribute("kind");
    return k ? k : "";
  }

  static std::string Attr(const tinyxml2::XMLElement* e, const char* name, const char* fallback = "") {
    const char* v = e->Attribute(name);
    return v ? v : fallback;
  }

  static void Walk(const tinyxml2::XMLElement* e, const std::vector<const tinyxml2::XMLElement*>& ancestors,
                   const auto& visit) {
    for (auto* c = e->FirstChildElement("Node"); c; c = c->NextSiblingElement("Node")) {
      visit(c, ancestors);
      auto next = ancestors;
      next.push_back(c);
      Walk(c, next, visit);
    }
  }

 private:
  std::string path_;
  tinyxml2::XMLDocument doc_;
  bool loaded_ = false;
};

}  // namespace restest
