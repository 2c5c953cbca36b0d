// Scene generator: turns the one scene source (res/scene/CarScene.src.xml) into the scene file of
// one language. Both scene files are written from the same tree so that the languages cannot drift.
//
// Source conventions, on top of the scene format (docs/scene-format.md):
//   1. `lang="zh"` (or "en") on an element keeps it in that language's file only.
//   2. An attribute `X_zh` replaces `X` in the Chinese file and is dropped from the English one.
//   3. `<Templates><Template id=".." p="default" ..>` holds one `<Node>`; `<Use template="..">`
//      instantiates it. Use attributes named like a template parameter set that parameter; the
//      others are set on the instance's root node. Use children are appended to that root.
//   4. `<Repeat var="i" from="a" to="b">` expands its children for i = a..b (inclusive).
//   5. `{expr}` in an attribute value is replaced by a parameter or loop variable, or by the value
//      of an arithmetic expression over them (+ - * / and parentheses). An attribute whose value
//      came only from placeholders and is empty is dropped, so `text_zh="{caption_zh}"` without a
//      Chinese caption falls back to `text`.
#pragma once

#include <string>

namespace scenegen {

enum class Lang { English, Chinese };

// File names the app loads, by language.
inline constexpr const char* kEnglishSceneFile = "CarScene_EN.csb";
inline constexpr const char* kChineseSceneFile = "CarScene_CH_KDC.csb";

// Generates the scene document of `lang` from the source text. Returns false and sets `error`
// (with the offending element's line) when the source breaks a convention above.
bool GenerateScene(const std::string& sourceText, Lang lang, std::string& out, std::string& error);

// Reads `sourcePath`, writes both scene files into `outDir`. Returns false and sets `error` on
// any read, generation or write failure.
bool GenerateSceneFiles(const std::string& sourcePath, const std::string& outDir, std::string& error);

}  // namespace scenegen
