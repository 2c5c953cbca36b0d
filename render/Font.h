// Font: TrueType and OpenType texts rasterised with FreeType into white bitmaps whose alpha is the
// glyph coverage (the colour comes from the tint). Lines break at "\n" and, when a wrap width is
// given, before the word that would cross it (or before the character, for a word longer than
// the line or a text without spaces, as Chinese is).
//
// Line metrics: a line is ascent + descent high (the face's, at the pixel size, rounded out);
// lines are a line skip apart (the face's height). A text is as wide as its widest line.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>

#include "render/Backend.h"

struct FT_LibraryRec_;
struct FT_FaceRec_;

namespace render {

struct FontFile;

enum class Align : uint8_t { Left, Center, Right };

class FontCache {
 public:
  FontCache();
  ~FontCache();
  FontCache(const FontCache&) = delete;
  FontCache& operator=(const FontCache&) = delete;

  // False when the file does not open as a font (logged once per file and size).
  bool usable(const std::string& path, int pixelSize);
  // The text as a bitmap; false when the font is unusable or the text draws nothing.
  bool rasterise(const std::string& path, int pixelSize, int wrapPx, Align align, const std::string& text,
                 Bitmap* out);
  // Whether the font draws something for `codepoint` (some Chinese fonts map a sign to nothing).
  bool draws(const std::string& path, int pixelSize, uint32_t codepoint);
  void clear();

 private:
  FT_FaceRec_* face(const std::string& path, int pixelSize);
  FT_FaceRec_* open(const std::string& path, std::unique_ptr<FontFile>* file);
  FT_LibraryRec_* lib_ = nullptr;
  struct Face {
    FT_FaceRec_* face = nullptr;  // nullptr: the file does not open as a font
    int pixelSize = 0;            // the size it is set to
    std::unique_ptr<FontFile> file;  // what the face reads; outlives it
  };
  std::map<std::string, Face, std::less<>> faces_;
  std::set<std::tuple<std::string, int>> badSizes_;  // sizes the font refused
};

// Some Chinese fonts map the one-glyph degree signs to an empty outline: spell those out. Returns
// `text` itself when it has none (most texts), else `spelled`.
const std::string& withDrawableDegreeSigns(FontCache& fonts, const std::string& path, int pixelSize,
                                           const std::string& text, std::string& spelled);

}  // namespace render
