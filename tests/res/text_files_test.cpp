// The localized text files: the layout the loader reads (root, first child element, attributes
// hxz1..hxz13 and tip1..tip25) and a real text, in the file's language, for every entry.
#include <tinyxml2.h>

#include <gtest/gtest.h>

#include <string>

namespace {

bool HasCjk(const std::string& s) {
  for (unsigned char c : s)
    if (c >= 0xE3 && c <= 0xE9) return true;
  return false;
}

struct TextFile {
  const char* path;
  bool chinese;
};

constexpr TextFile kFiles[] = {{"res/gameStringEN.xml", false}, {"res/gameStringCN.xml", true}};

TEST(TextFiles, CarryEveryEntryInTheirLanguage) {
  for (const TextFile& f : kFiles) {
    tinyxml2::XMLDocument doc;
    ASSERT_EQ(doc.LoadFile(f.path), tinyxml2::XML_SUCCESS) << f.path;
    ASSERT_NE(doc.RootElement(), nullptr) << f.path;
    const tinyxml2::XMLElement* e = doc.RootElement()->FirstChildElement();
    ASSERT_NE(e, nullptr) << f.path;
    auto check = [&](const std::string& key) {
      const char* v = e->Attribute(key.c_str());
      ASSERT_NE(v, nullptr) << key << " missing in " << f.path;
      std::string text = v;
      EXPECT_GE(text.size(), 2u) << key << " in " << f.path;
      EXPECT_EQ(HasCjk(text), f.chinese) << key << " = \"" << text << "\" in " << f.path;
      // Update messages are joined as "%s:%s"; a text that brought its own format would break it.
      EXPECT_EQ(text.find('%'), std::string::npos) << key << " in " << f.path;
    };
    for (int k = 1; k <= 13; ++k) check("hxz" + std::to_string(k));
    for (int k = 1; k <= 25; ++k) check("tip" + std::to_string(k));
  }
}

TEST(TextFiles, PartNamesAndStatusMessagesAreDistinct) {
  // A status message equal to another would hide which step of an update failed.
  for (const TextFile& f : kFiles) {
    tinyxml2::XMLDocument doc;
    ASSERT_EQ(doc.LoadFile(f.path), tinyxml2::XML_SUCCESS) << f.path;
    const tinyxml2::XMLElement* e = doc.RootElement()->FirstChildElement();
    ASSERT_NE(e, nullptr);
    for (int a = 2; a <= 21; ++a)
      for (int b = a + 1; b <= 21; ++b) {
        const char* ta = e->Attribute(("tip" + std::to_string(a)).c_str());
        const char* tb = e->Attribute(("tip" + std::to_string(b)).c_str());
        if (ta && tb && !(a == 12 && b == 13)) {  // tip12 and tip13 are both the link error text
          EXPECT_STRNE(ta, tb) << "tip" << a << " and tip" << b << " in " << f.path;
        }
      }
  }
}

}  // namespace
