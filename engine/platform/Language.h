// Language: the system language, as the app chooses its scene and text files by it.
//
// Contract:
//  1. The codes are fixed: ENGLISH is 0 and CHINESE is 1; the app compares against CHINESE.
//  2. A language set with setLanguageOverride wins. Then the host's locale, where the platform
//     hands it to the app rather than to the environment (the phone: setHostLocale with the
//     activity's language tag, "zh-Hans-CN" -> "zh"). Otherwise the first non-empty variable of
//     RIDEDECK_LANG, LC_ALL, LC_MESSAGES, LANG gives it, by its language part ("zh_CN.UTF-8" ->
//     "zh"); "C" and "POSIX" are English; nothing set is English; an unknown language is OTHER.
//
// Thread: frame thread.
#pragma once

#include <optional>
#include <string>

namespace engine {

enum class LanguageType : int {
  ENGLISH = 0,
  CHINESE = 1,
  FRENCH = 2,
  ITALIAN = 3,
  GERMAN = 4,
  SPANISH = 5,
  DUTCH = 6,
  RUSSIAN = 7,
  KOREAN = 8,
  JAPANESE = 9,
  PORTUGUESE = 10,
  OTHER = 99,
};

LanguageType getCurrentLanguage();

// A setting that replaces the environment's language; std::nullopt returns to the environment.
void setLanguageOverride(std::optional<LanguageType> language);

// The host's locale (a BCP 47 language tag such as "zh-CN" or "en-US"); "" returns to the
// environment.
void setHostLocale(const std::string& languageTag);

// The language of a locale name such as "zh_TW.UTF-8", "en-US", "de" or "C".
LanguageType languageFromLocaleName(const std::string& locale);

}  // namespace engine
