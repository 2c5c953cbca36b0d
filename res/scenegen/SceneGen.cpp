#include "res/scenegen/SceneGen.h"

#include <tinyxml2.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <utility>
#include <vector>

namespace scenegen {
namespace {

using Vars = std::map<std::string, std::string>;
using Attrs = std::vector<std::pair<std::string, std::string>>;

constexpr const char* kZhSuffix = "_zh";

std::string At(const tinyxml2::XMLElement* e) { return " (line " + std::to_string(e->GetLineNum()) + ")"; }

bool EndsWith(const std::string& s, const std::string& suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string FormatNumber(double v) {
  if (std::nearbyint(v) == v && std::fabs(v) < 1e15) return std::to_string(static_cast<long long>(v));
  char buf[64];
  std::snprintf(buf, sizeof buf, "%g", v);
  return buf;
}

// Recursive-descent evaluator for the `{expr}` placeholders: numbers, variables, + - * / ( ).
class Expr {
 public:
  Expr(const std::string& text, const Vars& vars) : s_(text), vars_(vars) {}

  // A bare name yields the variable's text unchanged (captions are not numbers).
  bool Evaluate(std::string& out, std::string& error) {
    std::string name = Trim(s_);
    if (IsName(name)) {
      auto it = vars_.find(name);
      if (it == vars_.end()) {
        error = "unknown parameter '" + name + "'";
        return false;
      }
      out = it->second;
      return true;
    }
    double v = 0;
    if (!Sum(v, error)) return false;
    SkipSpace();
    if (pos_ != s_.size()) {
      error = "bad expression '" + s_ + "'";
      return false;
    }
    out = FormatNumber(v);
    return true;
  }

 private:
  static std::string Trim(const std::string& t) {
    size_t b = t.find_first_not_of(' '), e = t.find_last_not_of(' ');
    return b == std::string::npos ? std::string() : t.substr(b, e - b + 1);
  }
  static bool IsNameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }
  static bool IsName(const std::string& t) {
    if (t.empty() || std::isdigit(static_cast<unsigned char>(t[0]))) return false;
    for (char c : t)
      if (!IsNameChar(c)) return false;
    return true;
  }
  void SkipSpace() {
    while (pos_ < s_.size() && s_[pos_] == ' ') ++pos_;
  }
  bool Sum(double& v, std::string& error) {
    if (!Product(v, error)) return false;
    for (;;) {
      SkipSpace();
      if (pos_ >= s_.size() || (s_[pos_] != '+' && s_[pos_] != '-')) return true;
      char op = s_[pos_++];
      double r = 0;
      if (!Product(r, error)) return false;
      v = op == '+' ? v + r : v - r;
    }
  }
  bool Product(double& v, std::string& error) {
    if (!Factor(v, error)) return false;
    for (;;) {
      SkipSpace();
      if (pos_ >= s_.size() || (s_[pos_] != '*' && s_[pos_] != '/')) return true;
      char op = s_[pos_++];
      double r = 0;
      if (!Factor(r, error)) return false;
      if (op == '/' && r == 0) {
        error = "division by zero in '" + s_ + "'";
        return false;
      }
      v = op == '*' ? v * r : v / r;
    }
  }
  bool Factor(double& v, std::string& error) {
    SkipSpace();
    if (pos_ >= s_.size()) {
      error = "bad expression '" + s_ + "'";
      return false;
    }
    char c = s_[pos_];
    if (c == '-') {
      ++pos_;
      if (!Factor(v, error)) return false;
      v = -v;
      return true;
    }
    if (c == '(') {
      ++pos_;
      if (!Sum(v, error)) return false;
      SkipSpace();
      if (pos_ >= s_.size() || s_[pos_] != ')') {
        error = "missing ')' in '" + s_ + "'";
        return false;
      }
      ++pos_;
      return true;
    }
    size_t start = pos_;
    if (std::isdigit(static_cast<unsigned char>(c)) || c == '.') {
      while (pos_ < s_.size() && (std::isdigit(static_cast<unsigned char>(s_[pos_])) || s_[pos_] == '.')) ++pos_;
      v = std::stod(s_.substr(start, pos_ - start));
      return true;
    }
    while (pos_ < s_.size() && IsNameChar(s_[pos_])) ++pos_;
    std::string name = s_.substr(start, pos_ - start);
    auto it = vars_.find(name);
    if (name.empty() || it == vars_.end()) {
      error = "unknown parameter '" + name + "' in '" + s_ + "'";
      return false;
    }
    char* end = nullptr;
    v = std::strtod(it->second.c_str(), &end);
    if (it->second.empty() || *end != '\0') {
      error = "parameter '" + name + "' is not a number in '" + s_ + "'";
      return false;
    }
    return true;
  }

  std::string s_;
  const Vars& vars_;
  size_t pos_ = 0;
};

// Replaces every `{expr}`. `onlyPlaceholders` tells whether nothing but placeholders was there.
bool Substitute(const std::string& in, const Vars& vars, std::string& out, bool& onlyPlaceholders,
                std::string& error) {
  out.clear();
  onlyPlaceholders = true;
  bool sawPlaceholder = false;
  for (size_t i = 0; i < in.size();) {
    if (in[i] == '{') {
      size_t close = in.find('}', i);
      if (close == std::string::npos) {
        error = "unclosed '{' in '" + in + "'";
        return false;
      }
      std::string value;
      if (!Expr(in.substr(i + 1, close - i - 1), vars).Evaluate(value, error)) return false;
      out += value;
      sawPlaceholder = true;
      i = close + 1;
    } else {
      out += in[i++];
      onlyPlaceholders = false;
    }
  }
  onlyPlaceholders = onlyPlaceholders && sawPlaceholder;
  return true;
}

void SetAttr(Attrs& attrs, const std::string& name, const std::string& value) {
  for (auto& a : attrs)
    if (a.first == name) {
      a.second = value;
      return;
    }
  attrs.emplace_back(name, value);
}

class Generator {
 public:
  explicit Generator(Lang lang) : lang_(lang) {}

  bool Run(const tinyxml2::XMLDocument& src, std::string& out, std::string& error) {
    const tinyxml2::XMLElement* root = src.RootElement();
    if (!root || std::string(root->Name()) != "SceneSource") {
      error = "the source's root element must be <SceneSource>";
      return false;
    }
    for (auto* t = root->FirstChildElement("Templates"); t; t = t->NextSiblingElement("Templates"))
      for (auto* e = t->FirstChildElement("Template"); e; e = e->NextSiblingElement("Template")) {
        const char* id = e->Attribute("id");
        if (!id || !e->FirstChildElement("Node") || e->FirstChildElement("Node")->NextSiblingElement()) {
          error = "a <Template> needs an id and exactly one <Node>" + At(e);
          return false;
        }
        if (!templates_.emplace(id, e).second) {
          error = std::string("template '") + id + "' defined twice" + At(e);
          return false;
        }
      }
    const tinyxml2::XMLElement* scene = root->FirstChildElement("Scene");
    if (!scene) {
      error = "the source has no <Scene>";
      return false;
    }
    doc_.InsertEndChild(doc_.NewDeclaration("xml version=\"1.0\" encoding=\"UTF-8\""));
    doc_.InsertEndChild(doc_.NewComment(
        " Generated by scenegen from res/scene/CarScene.src.xml. Edit the source and regenerate "
        "(see res/README.md); do not edit this file. "));
    tinyxml2::XMLElement* outScene = doc_.NewElement("Scene");
    doc_.InsertEndChild(outScene);
    Attrs attrs;
    if (!CollectAttrs(scene, {}, {}, attrs, error)) return false;
    for (auto& [name, value] : attrs) outScene->SetAttribute(name.c_str(), value.c_str());
    if (!ExpandChildren(scene, {}, outScene, error)) return false;
    tinyxml2::XMLPrinter printer;
    doc_.Print(&printer);
    out.assign(printer.CStr(), printer.CStrSize() > 0 ? printer.CStrSize() - 1 : 0);
    return true;
  }

 private:
  bool InLanguage(const tinyxml2::XMLElement* e, std::string& error) {
    const char* lang = e->Attribute("lang");
    if (!lang) return true;
    std::string l = lang;
    if (l != "zh" && l != "en") {
      error = "lang must be \"zh\" or \"en\"" + At(e);
      return false;
    }
    return (l == "zh") == (lang_ == Lang::Chinese);
  }

  // Substitutes, merges the instance overrides, then keeps the attributes of this language.
  bool CollectAttrs(const tinyxml2::XMLElement* e, const Vars& vars, const Attrs& overrides, Attrs& out,
                    std::string& error) {
    Attrs raw;
    for (const tinyxml2::XMLAttribute* a = e->FirstAttribute(); a; a = a->Next()) {
      std::string name = a->Name();
      if (name == "lang") continue;
      std::string value;
      bool onlyPlaceholders = false;
      if (!Substitute(a->Value(), vars, value, onlyPlaceholders, error)) {
        error += At(e);
        return false;
      }
      if (value.empty() && onlyPlaceholders) continue;
      raw.emplace_back(name, value);
    }
    for (auto& [name, value] : overrides) SetAttr(raw, name, value);
    out.clear();
    for (auto& [name, value] : raw)
      if (!EndsWith(name, kZhSuffix)) out.emplace_back(name, value);
    if (lang_ == Lang::Chinese)
      for (auto& [name, value] : raw)
        if (EndsWith(name, kZhSuffix)) SetAttr(out, name.substr(0, name.size() - 3), value);
    return true;
  }

  bool ExpandChildren(const tinyxml2::XMLElement* parent, const Vars& vars, tinyxml2::XMLElement* out,
                      std::string& error) {
    for (auto* c = parent->FirstChildElement(); c; c = c->NextSiblingElement())
      if (!Expand(c, vars, out, error)) return false;
    return true;
  }

  bool Expand(const tinyxml2::XMLElement* e, const Vars& vars, tinyxml2::XMLElement* out, std::string& error) {
    if (!InLanguage(e, error)) return error.empty();
    std::string tag = e->Name();
    if (tag == "Node") return ExpandNode(e, vars, {}, out, nullptr, error);
    if (tag == "Use") return ExpandUse(e, vars, out, error);
    if (tag == "Repeat") return ExpandRepeat(e, vars, out, error);
    error = "unknown element <" + tag + ">" + At(e);
    return false;
  }

  bool ExpandNode(const tinyxml2::XMLElement* e, const Vars& vars, const Attrs& overrides,
                  tinyxml2::XMLElement* out, tinyxml2::XMLElement** created, std::string& error) {
    Attrs attrs;
    if (!CollectAttrs(e, vars, overrides, attrs, error)) return false;
    tinyxml2::XMLElement* node = doc_.NewElement("Node");
    // Identity first, so that a reader of the generated file sees what a node is at a glance.
    for (const char* key : {"kind", "class", "name"})
      for (auto& [name, value] : attrs)
        if (name == key) node->SetAttribute(name.c_str(), value.c_str());
    for (auto& [name, value] : attrs)
      if (name != "kind" && name != "class" && name != "name") node->SetAttribute(name.c_str(), value.c_str());
    out->InsertEndChild(node);
    if (created) *created = node;
    return ExpandChildren(e, vars, node, error);
  }

  bool ExpandUse(const tinyxml2::XMLElement* e, const Vars& vars, tinyxml2::XMLElement* out, std::string& error) {
    const char* id = e->Attribute("template");
    auto it = id ? templates_.find(id) : templates_.end();
    if (it == templates_.end()) {
      error = std::string("unknown template '") + (id ? id : "") + "'" + At(e);
      return false;
    }
    const tinyxml2::XMLElement* tmpl = it->second;
    if (++depth_ > kMaxTemplateDepth) {
      error = std::string("templates nest too deep at '") + id + "'" + At(e);
      return false;
    }
    Vars params;
    for (const tinyxml2::XMLAttribute* a = tmpl->FirstAttribute(); a; a = a->Next())
      if (std::string(a->Name()) != "id") params[a->Name()] = a->Value();
    Attrs overrides;
    for (const tinyxml2::XMLAttribute* a = e->FirstAttribute(); a; a = a->Next()) {
      std::string name = a->Name();
      if (name == "template" || name == "lang") continue;
      std::string value;
      bool onlyPlaceholders = false;
      if (!Substitute(a->Value(), vars, value, onlyPlaceholders, error)) {
        error += At(e);
        return false;
      }
      if (params.count(name))
        params[name] = value;
      else
        overrides.emplace_back(name, value);
    }
    tinyxml2::XMLElement* created = nullptr;
    bool ok = ExpandNode(tmpl->FirstChildElement("Node"), params, overrides, out, &created, error) &&
              ExpandChildren(e, vars, created, error);
    --depth_;
    return ok;
  }

  bool ExpandRepeat(const tinyxml2::XMLElement* e, const Vars& vars, tinyxml2::XMLElement* out, std::string& error) {
    const char* var = e->Attribute("var");
    int from = 0, to = -1;
    if (!var || e->QueryIntAttribute("from", &from) != tinyxml2::XML_SUCCESS ||
        e->QueryIntAttribute("to", &to) != tinyxml2::XML_SUCCESS) {
      error = "<Repeat> needs var, from and to" + At(e);
      return false;
    }
    for (int i = from; i <= to; ++i) {
      Vars inner = vars;
      inner[var] = std::to_string(i);
      if (!ExpandChildren(e, inner, out, error)) return false;
    }
    return true;
  }

  static constexpr int kMaxTemplateDepth = 16;  // guards against a template that uses itself
  Lang lang_;
  int depth_ = 0;
  std::map<std::string, const tinyxml2::XMLElement*> templates_;
  tinyxml2::XMLDocument doc_;
};

bool ReadFile(const std::string& path, std::string& text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream ss;
  ss << in.rdbuf();
  text = ss.str();
  return true;
}

// Written through a temporary file and a rename so that a failed run leaves the old file whole.
bool WriteFile(const std::string& path, const std::string& text) {
  std::string tmp = path + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out << text;
    out.flush();
    if (!out) return false;
  }
  return std::rename(tmp.c_str(), path.c_str()) == 0;
}

}  // namespace

bool GenerateScene(const std::string& sourceText, Lang lang, std::string& out, std::string& error) {
  tinyxml2::XMLDocument src;
  if (src.Parse(sourceText.data(), sourceText.size()) != tinyxml2::XML_SUCCESS) {
    error = std::string("source is not well-formed XML: ") + src.ErrorStr();
    return false;
  }
  return Generator(lang).Run(src, out, error);
}

bool GenerateSceneFiles(const std::string& sourcePath, const std::string& outDir, std::string& error) {
  std::string text;
  if (!ReadFile(sourcePath, text)) {
    error = "can't read " + sourcePath;
    return false;
  }
  const std::pair<Lang, const char*> outputs[] = {{Lang::English, kEnglishSceneFile},
                                                  {Lang::Chinese, kChineseSceneFile}};
  for (auto [lang, file] : outputs) {
    std::string scene;
    if (!GenerateScene(text, lang, scene, error)) return false;
    std::string path = outDir + "/" + file;
    if (!WriteFile(path, scene)) {
      error = "can't write " + path;
      return false;
    }
  }
  return true;
}

}  // namespace scenegen
