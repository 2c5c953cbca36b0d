/*
 * Checks how the current language is chosen: a locale name maps to a LanguageType by its leading
 * language part, and the name comes from the first source that has one. An explicit override wins,
 * a host locale beats LANG, and among the variables the order is RIDEDECK_LANG, LC_ALL,
 * LC_MESSAGES, LANG. Override and host locale outlive a single call, so the tests that read the
 * current language clear the override before their tables and again at the end.
 */
#include "engine/platform/Language.h"

#include <gtest/gtest.h>

#include "engine_platform/PlatformTestSupport.h"

namespace {

using engine::LanguageType;
using platform_test::EnvGuard;

// Pins the numbers themselves: reordering the enumerators would still compile but fails here.
TEST(LanguageTest, CodesTheAppReliesOn) {
  EXPECT_EQ(static_cast<int>(LanguageType::ENGLISH), 0);
  EXPECT_EQ(static_cast<int>(LanguageType::CHINESE), 1);
}

// The language part is compared whole and without regard to case: "ZH_cn" is Chinese, while "zhx"
// and "z" are OTHER. An empty name, "C" and "POSIX" count as English, unlike a real but unlisted
// language such as "sv_SE", which gives OTHER.
TEST(LanguageTest, LocaleNamesByTheirLanguagePart) {
  struct Case {
    const char* locale;
    LanguageType expected;
  } cases[] = {
      {"zh_CN.UTF-8", LanguageType::CHINESE}, {"zh_TW", LanguageType::CHINESE},
      {"zh-Hant-HK", LanguageType::CHINESE},  {"zh", LanguageType::CHINESE},
      {"ZH_cn", LanguageType::CHINESE},       {"en_US.UTF-8", LanguageType::ENGLISH},
      {"en", LanguageType::ENGLISH},          {"C", LanguageType::ENGLISH},
      {"C.UTF-8", LanguageType::ENGLISH},     {"POSIX", LanguageType::ENGLISH},
      {"", LanguageType::ENGLISH},            {"de_DE@euro", LanguageType::GERMAN},
      {"fr_CA", LanguageType::FRENCH},        {"ja_JP.eucJP", LanguageType::JAPANESE},
      {"ko_KR", LanguageType::KOREAN},        {"ru", LanguageType::RUSSIAN},
      {"pt_BR", LanguageType::PORTUGUESE},    {"sv_SE", LanguageType::OTHER},
      {"zhx", LanguageType::OTHER},           {"z", LanguageType::OTHER},
  };
  for (const auto& c : cases) EXPECT_EQ(engine::languageFromLocaleName(c.locale), c.expected) << c.locale;
}

TEST(LanguageTest, EnvironmentInOrderAndOverrideFirst) {
  EnvGuard env({"RIDEDECK_LANG", "LC_ALL", "LC_MESSAGES", "LANG"});
  struct Case {
    const char* ridedeck;
    const char* lcAll;
    const char* lcMessages;
    const char* lang;
    LanguageType expected;
  } cases[] = {
      {"zh_CN", "en_US", "en_US", "en_US", LanguageType::CHINESE},
      {nullptr, "zh_CN.UTF-8", "en_US", "de_DE", LanguageType::CHINESE},
      {"", "", "zh_TW", "en_US", LanguageType::CHINESE},  // empty values do not count
      {nullptr, nullptr, nullptr, "zh_CN.UTF-8", LanguageType::CHINESE},
      {"en_GB", nullptr, nullptr, "zh_CN", LanguageType::ENGLISH},
      {nullptr, "de_DE", nullptr, "zh_CN", LanguageType::GERMAN},
      {nullptr, nullptr, nullptr, nullptr, LanguageType::ENGLISH},
      {nullptr, nullptr, nullptr, "C", LanguageType::ENGLISH},
  };
  engine::setLanguageOverride(std::nullopt);
  for (const auto& c : cases) {
    // Each row writes all four variables, null ones too, so nothing carries over: "en_GB" left
    // from the fifth row would turn the sixth row's GERMAN into ENGLISH.
    EnvGuard::set("RIDEDECK_LANG", c.ridedeck);
    EnvGuard::set("LC_ALL", c.lcAll);
    EnvGuard::set("LC_MESSAGES", c.lcMessages);
    EnvGuard::set("LANG", c.lang);
    EXPECT_EQ(engine::getCurrentLanguage(), c.expected)
        << (c.ridedeck ? c.ridedeck : "-") << " " << (c.lcAll ? c.lcAll : "-") << " "
        << (c.lcMessages ? c.lcMessages : "-") << " " << (c.lang ? c.lang : "-");
  }
  // Variable and override disagree in both directions, so neither result can come from the
  // environment.
  EnvGuard::set("RIDEDECK_LANG", "zh_CN");
  engine::setLanguageOverride(LanguageType::ENGLISH);
  EXPECT_EQ(engine::getCurrentLanguage(), LanguageType::ENGLISH);
  engine::setLanguageOverride(LanguageType::CHINESE);
  EnvGuard::set("RIDEDECK_LANG", "en");
  EXPECT_EQ(engine::getCurrentLanguage(), LanguageType::CHINESE);
  // With the override gone, "en" in RIDEDECK_LANG decides again.
  engine::setLanguageOverride(std::nullopt);
  EXPECT_EQ(engine::getCurrentLanguage(), LanguageType::ENGLISH);
}

// The phone hands its locale to the app, not to the environment: a language tag from the host
// comes before the variables, and an explicit choice before both.
TEST(LanguageTest, HostLocaleBeforeTheEnvironmentAfterTheOverride) {
  EnvGuard env({"RIDEDECK_LANG", "LC_ALL", "LC_MESSAGES", "LANG"});
  EnvGuard::set("RIDEDECK_LANG", nullptr);
  EnvGuard::set("LC_ALL", nullptr);
  EnvGuard::set("LC_MESSAGES", nullptr);
  // An English LANG means the Chinese, German and OTHER rows can only get their result from the
  // tag.
  EnvGuard::set("LANG", "en_US.UTF-8");
  engine::setLanguageOverride(std::nullopt);
  struct Case {
    const char* tag;
    LanguageType expected;
  } cases[] = {
      {"zh-CN", LanguageType::CHINESE},    {"zh-Hans-CN", LanguageType::CHINESE},
      {"zh-Hant-TW", LanguageType::CHINESE}, {"zh", LanguageType::CHINESE},
      {"en-US", LanguageType::ENGLISH},    {"de-DE", LanguageType::GERMAN},
      {"und", LanguageType::OTHER},        // Locale.ROOT's tag: not Chinese, so the English pages
  };
  for (const auto& c : cases) {
    engine::setHostLocale(c.tag);
    EXPECT_EQ(engine::getCurrentLanguage(), c.expected) << c.tag;
  }
  // The "en-US" row would pass on LANG alone, so LANG turns Chinese here to prove that an English
  // tag really wins.
  EnvGuard::set("LANG", "zh_CN.UTF-8");
  engine::setHostLocale("en-GB");
  EXPECT_EQ(engine::getCurrentLanguage(), LanguageType::ENGLISH) << "the host's locale beats LANG";
  engine::setLanguageOverride(LanguageType::CHINESE);
  // Set again after the override: a host locale that arrives later must not displace the explicit
  // choice.
  engine::setHostLocale("en-GB");
  EXPECT_EQ(engine::getCurrentLanguage(), LanguageType::CHINESE) << "an explicit choice beats the host";
  engine::setLanguageOverride(std::nullopt);
  // Also resets the state for EnvironmentInOrderAndOverrideFirst, which never clears the host
  // locale itself.
  engine::setHostLocale("");
  EXPECT_EQ(engine::getCurrentLanguage(), LanguageType::CHINESE) << "\"\" returns to the environment";
}

}  // namespace
