/*
 * Turns a locale name into a LanguageType and chooses the current one among several sources. The
 * choice is worked out afresh at each call, so a changed override, host tag or environment
 * variable shows at once. Host tags and environment values pass through the same parser, and the
 * two file-level optionals are shared without a lock.
 */
#include "engine/platform/Language.h"

#include <cctype>
#include <cstdlib>

namespace engine {
namespace {

std::optional<LanguageType> g_override;
std::optional<LanguageType> g_hostLocale;

struct LanguageCode {
  const char* code;  // ISO 639-1
  LanguageType language;
};

constexpr LanguageCode kLanguageCodes[] = {
    {"en", LanguageType::ENGLISH}, {"zh", LanguageType::CHINESE}, {"fr", LanguageType::FRENCH},
    {"it", LanguageType::ITALIAN}, {"de", LanguageType::GERMAN},  {"es", LanguageType::SPANISH},
    {"nl", LanguageType::DUTCH},   {"ru", LanguageType::RUSSIAN}, {"ko", LanguageType::KOREAN},
    {"ja", LanguageType::JAPANESE}, {"pt", LanguageType::PORTUGUESE},
};

// Most specific first, as the C library reads them for messages.
constexpr const char* kLocaleVariables[] = {"RIDEDECK_LANG", "LC_ALL", "LC_MESSAGES", "LANG"};

}  // namespace

// Cuts at the first separator and ignores case: "PT-br" gives "pt". An unlisted code such as "fil"
// gives OTHER.
LanguageType languageFromLocaleName(const std::string& locale) {
  std::string code;
  for (char c : locale) {
    if (c == '_' || c == '-' || c == '.' || c == '@') break;
    code += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  if (code.empty() || code == "c" || code == "posix") return LanguageType::ENGLISH;
  for (const auto& entry : kLanguageCodes) {
    if (code == entry.code) return entry.language;
  }
  return LanguageType::OTHER;
}

LanguageType getCurrentLanguage() {
  if (g_override) return *g_override;
  if (g_hostLocale) return *g_hostLocale;
  for (const char* name : kLocaleVariables) {
    const char* value = std::getenv(name);
    // The first non-empty variable decides, even when it yields OTHER.
    if (value != nullptr && value[0] != '\0') return languageFromLocaleName(value);
  }
  return LanguageType::ENGLISH;
}

void setLanguageOverride(std::optional<LanguageType> language) { g_override = language; }

void setHostLocale(const std::string& languageTag) {
  // Parsing "" would give ENGLISH and hide the environment, so an empty tag clears the value
  // instead.
  if (languageTag.empty()) {
    g_hostLocale.reset();
  } else {
    g_hostLocale = languageFromLocaleName(languageTag);
  }
}

}  // namespace engine
