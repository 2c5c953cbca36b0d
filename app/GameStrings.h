// The localized text tables: messages the code builds itself (update status, link errors, part
// names, black-box descriptions). Filled once at start-up from "gameStringCN.xml" (Chinese system
// language) or "gameStringEN.xml" (every other language); read by index afterwards.
#pragma once

#include <string>

constexpr int kTipCount = 25;      // attributes "tip1".."tip25"
constexpr int kHxzTextCount = 13;  // attributes "hxz1".."hxz13"

extern std::string _gTip[kTipCount];
extern std::string gHXZ_TEXT[kHxzTextCount];

// Fills both tables from the text file at path; a missing or unreadable file leaves them empty
// and logs "error :can't load: %s". Returns true when the file had the expected element.
bool LoadGameStringFile(const std::string& path);
// The text file of a language (true: Chinese).
const char* GameStringFileName(bool chinese);
// Empties both tables and the rider texts (tests).
void ClearGameStrings();

// Texts of the pages and prompts that we added beside the two fixed tables (ride log, alarms,
// link state, empty lists). They live in the same text files, as attributes "rd_<key>" of the
// same element, which the fixed tables ignore. Filled by LoadGameStringFile; a key that the file
// lacks reads as the empty string. Frame thread.
const std::string& riderText(const char* key);
