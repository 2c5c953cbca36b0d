// A minified release build renames or drops whatever its keep rules do not name, and the core
// finds the activity's methods and the natives by name: every row of the bridge's look-up table,
// every native callback and every native of the reference glue must be kept by
// hosts/android/java/proguard-rules.pro, with the signature the bridge asks for.
#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "hosts/jni/HostMethods.h"

namespace {

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// One member line of a keep block: "native void ReadMsg(byte[])", "<methods>", "*".
struct Member {
  std::vector<std::string> modifiers;
  std::string name;        // "" for a wildcard
  std::string descriptor;  // JNI form
  bool allMethods = false;
};

struct KeepBlock {
  std::string className;  // dots
  std::vector<Member> members;
};

// The JNI descriptor of a Java type as rules write it ("byte[]", "java.lang.String").
std::string descriptorOf(std::string type) {
  std::string arrays;
  while (type.size() > 2 && type.compare(type.size() - 2, 2, "[]") == 0) {
    arrays += '[';
    type.resize(type.size() - 2);
  }
  static const std::pair<const char*, const char*> primitives[] = {
      {"void", "V"}, {"boolean", "Z"}, {"byte", "B"}, {"char", "C"},  {"short", "S"},
      {"int", "I"},  {"long", "J"},    {"float", "F"}, {"double", "D"},
  };
  for (const auto& [java, jni] : primitives) {
    if (type == java) return arrays + jni;
  }
  // Java source names java.lang's classes without their package; rules name them in full.
  if (type == "String" || type == "Object") type = "java.lang." + type;
  for (char& c : type) {
    if (c == '.') c = '/';
  }
  return arrays + "L" + type + ";";
}

std::string trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t\r\n");
  size_t b = s.find_last_not_of(" \t\r\n");
  return a == std::string::npos ? "" : s.substr(a, b - a + 1);
}

bool isModifier(const std::string& word) {
  for (const char* m : {"public", "private", "protected", "static", "native", "final", "synchronized", "abstract"}) {
    if (word == m) return true;
  }
  return false;
}

// The descriptors of a comma-separated argument list; `named`: each argument carries its name
// after the type, as in Java source.
std::string argumentDescriptors(const std::string& list, bool named) {
  std::string out;
  std::stringstream in(list);
  for (std::string arg; std::getline(in, arg, ',');) {
    arg = trim(arg);
    if (arg.empty()) continue;
    if (named) arg = trim(arg.substr(0, arg.find_last_of(" \t")));
    out += descriptorOf(arg);
  }
  return out;
}

Member parseMember(const std::string& text) {
  Member m;
  std::string rest = trim(text);
  // Modifiers first, then either a wildcard or "type name(args)".
  for (;;) {
    size_t space = rest.find_first_of(" \t");
    const std::string word = rest.substr(0, space);
    if (space == std::string::npos || !isModifier(word)) break;
    m.modifiers.push_back(word);
    rest = trim(rest.substr(space));
  }
  if (rest == "*" || rest == "<methods>") {
    m.allMethods = true;
    return m;
  }
  // "type name(args)"; anything else (a field) is not read.
  const size_t open = rest.find('(');
  const size_t close = rest.rfind(')');
  if (open == std::string::npos || close != rest.size() - 1) return m;
  std::stringstream head(rest.substr(0, open));
  std::string type, name, extra;
  head >> type >> name >> extra;
  if (type.empty() || name.empty() || !extra.empty()) return m;
  m.name = name;
  m.descriptor = "(" + argumentDescriptors(rest.substr(open + 1, close - open - 1), false) + ")" + descriptorOf(type);
  return m;
}

std::vector<KeepBlock> parseRules(const std::string& rules) {
  // Comments run from '#' to the end of the line.
  std::string text;
  std::stringstream lines(rules);
  for (std::string line; std::getline(lines, line);) text += line.substr(0, line.find('#')) + "\n";
  // "-keep... class NAME { member; member; }"
  std::vector<KeepBlock> blocks;
  for (size_t at = text.find("-keep"); at != std::string::npos; at = text.find("-keep", at + 1)) {
    std::stringstream words(text.substr(at));
    std::string option, word, name;
    words >> option >> word >> name;
    if (word != "class" || name.empty()) continue;
    if (name.back() == '{') name.pop_back();
    const size_t open = text.find('{', at);
    const size_t close = text.find('}', at);
    if (open == std::string::npos || close == std::string::npos || close < open) continue;
    KeepBlock b;
    b.className = name;
    std::stringstream members(text.substr(open + 1, close - open - 1));
    for (std::string member; std::getline(members, member, ';');) {
      if (!trim(member).empty()) b.members.push_back(parseMember(member));
    }
    blocks.push_back(b);
  }
  return blocks;
}

bool has(const std::vector<std::string>& v, const char* word) {
  for (const std::string& s : v) {
    if (s == word) return true;
  }
  return false;
}

// True when the block keeps the method: by a wildcard, or by its name and signature with no
// modifier that the method lacks.
bool keeps(const KeepBlock& b, const std::string& name, const std::string& signature, bool isStatic, bool isNative) {
  for (const Member& m : b.members) {
    if (has(m.modifiers, "native") && !isNative) continue;
    if (has(m.modifiers, "static") && !isStatic) continue;
    if (m.allMethods) return true;
    if (m.name == name && m.descriptor == signature) return true;
  }
  return false;
}

std::string dotted(std::string jniClass) {
  for (char& c : jniClass) {
    if (c == '/') c = '.';
  }
  return jniClass;
}

struct Native {
  std::string name;
  std::string descriptor;
};

// The natives a Java source declares ("public static native boolean nativeDrawFrame();").
std::vector<Native> nativesDeclaredIn(const std::string& source) {
  std::vector<Native> out;
  for (size_t at = source.find(" native "); at != std::string::npos; at = source.find(" native ", at + 1)) {
    const size_t open = source.find('(', at);
    const size_t close = source.find(')', at);
    const size_t semicolon = source.find(';', at);
    if (open == std::string::npos || close == std::string::npos || semicolon == std::string::npos ||
        !(open < close && close < semicolon) || !trim(source.substr(close + 1, semicolon - close - 1)).empty())
      continue;
    std::stringstream head(source.substr(at + 8, open - at - 8));
    std::string type, name;
    head >> type >> name;
    if (type.empty() || name.empty()) continue;
    out.push_back({name, "(" + argumentDescriptors(source.substr(open + 1, close - open - 1), true) + ")" + descriptorOf(type)});
  }
  return out;
}

// `text` with the first `from` replaced by `to` (the test fails when `from` is not there).
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// Every name the core looks up that the rules do not keep, as "Class.name signature".
std::vector<std::string> unkept(const std::string& rules, const std::string& glueSource) {
  const std::vector<KeepBlock> blocks = parseRules(rules);
  auto blockFor = [&](const std::string& cls) -> const KeepBlock* {
    for (const KeepBlock& b : blocks) {
      if (b.className == cls) return &b;
    }
    return nullptr;
  };
  std::vector<std::string> missing;
  const std::string activity = dotted(hostmethods::kDefaultActivityClass);
  const KeepBlock* a = blockFor(activity);
  for (const hostmethods::HostMethod& m : hostmethods::kAll) {
    if (!a || !keeps(*a, m.name, m.signature, m.kind == hostmethods::Kind::Static, false))
      missing.push_back(activity + "." + m.name + " " + m.signature);
  }
  for (const hostmethods::NativeCallback& n : hostmethods::kNatives) {
    if (!a || !keeps(*a, n.name, n.signature, true, true)) missing.push_back(activity + "." + n.name + " " + n.signature);
  }
  const std::string glue = "org.ridedeck.app.RideDeckNative";
  const KeepBlock* g = blockFor(glue);
  for (const Native& n : nativesDeclaredIn(glueSource)) {
    if (!g || !keeps(*g, n.name, n.descriptor, true, true)) missing.push_back(glue + "." + n.name + " " + n.descriptor);
  }
  return missing;
}

const std::string kRules = RD_SOURCE_DIR "/hosts/android/java/proguard-rules.pro";
const std::string kGlue = RD_SOURCE_DIR "/hosts/android/java/org/ridedeck/app/RideDeckNative.java";

TEST(KeepRulesTest, EveryNameTheCoreLooksUpIsKept) {
  const std::string rules = readFile(kRules);
  const std::string glue = readFile(kGlue);
  ASSERT_FALSE(rules.empty()) << kRules;
  ASSERT_GE(nativesDeclaredIn(glue).size(), 10u) << "the glue's natives were not read";
  EXPECT_EQ(unkept(rules, glue), std::vector<std::string>{});
}

// The check itself: rules that miss a method, name a wrong signature or kind, or keep the wrong
// class are caught; wildcards keep what they cover.
TEST(KeepRulesTest, RulesThatMissANameAreCaught) {
  const std::string glue = "class RideDeckNative { public static native void nativeDrawFrame(); "
                           "public static native void nativeTouchBegan(int id, float x, float y); }";
  const std::string natives = "-keep class org.ridedeck.app.RideDeckNative { native <methods>; }\n";
  const std::string full = readFile(kRules);
  ASSERT_EQ(unkept(full, glue), std::vector<std::string>{});

  struct Case {
    const char* what;
    std::string rules;
    std::vector<std::string> missing;
  } cases[] = {
      {"SendMessage with another signature", replaced(full, "void SendMessage(byte[], int)", "void SendMessage(byte[])"),
       {"org.ridedeck.app.AppActivity.SendMessage ([BI)V"}},
      {"openURL dropped", replaced(full, "void openURL(java.lang.String);", ""),
       {"org.ridedeck.app.AppActivity.openURL (Ljava/lang/String;)V"}},
      {"shareFiles kept for one path, not an array",
       replaced(full, "void shareFiles(java.lang.String[])", "void shareFiles(java.lang.String)"),
       {"org.ridedeck.app.AppActivity.shareFiles ([Ljava/lang/String;)V"}},
      {"askText with one argument", replaced(full, "void askText(java.lang.String, java.lang.String)", "void askText(java.lang.String)"),
       {"org.ridedeck.app.AppActivity.askText (Ljava/lang/String;Ljava/lang/String;)V"}},
      {"the text callback dropped", replaced(full, "native void TextEntered(java.lang.String);", ""),
       {"org.ridedeck.app.AppActivity.TextEntered (Ljava/lang/String;)V"}},
      {"an instance method kept only as static", replaced(full, "boolean IsConnected()", "static boolean IsConnected()"),
       {"org.ridedeck.app.AppActivity.IsConnected ()Z"}},
      {"a commented-out line keeps nothing",
       replaced(full, "java.lang.Object GetInstance();", "# java.lang.Object GetInstance();"),
       {"org.ridedeck.app.AppActivity.GetInstance ()Ljava/lang/Object;"}},
      {"the natives class not kept",
       replaced(full, "-keep class org.ridedeck.app.RideDeckNative", "-keep class org.example.Other"),
       {"org.ridedeck.app.RideDeckNative.nativeDrawFrame ()V", "org.ridedeck.app.RideDeckNative.nativeTouchBegan (IFF)V"}},
      {"only the activity's natives kept by a wildcard",
       natives + "-keep class org.ridedeck.app.AppActivity { native <methods>; }", {}},
      {"everything of the activity kept", natives + "-keep class org.ridedeck.app.AppActivity { *; }", {}},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (std::string(c.what) == "only the activity's natives kept by a wildcard") {
      for (const hostmethods::HostMethod& m : hostmethods::kAll)
        c.missing.push_back(std::string("org.ridedeck.app.AppActivity.") + m.name + " " + m.signature);
    }
    EXPECT_EQ(unkept(c.rules, glue), c.missing);
  }
}

}  // namespace
