// Font: TrueType and OpenType texts rasterised with FreeType into white bitmaps whose alpha is the
// glyph coverage (the colour comes from the tint). Lines break at "\n" and, when a wrap width is
// given, before the word that would cross it (or before the character, for a word longer than
// the line or a text without spaces, as Chinese is).
//
// Line metrics: a line is ascent + descent high (the face's, at the pixel size, rounded out);
// lines are a line skip apart (the face's height). A text is as wide as its widest line.
//
// Each glyph is rendered once per size and kept (within a budget): most texts share their
// letters, and a face changes size, which runs the font's hinting program, only for a glyph it
// has not rendered at that size yet.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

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
  struct SizeInfo {
    bool ok = false;  // false: the font refused the size (logged once)
    int ascent = 0, descent = 0, height = 0;  // whole pixels; descent negative below the baseline
  };
  struct Glyph {
    bool ok = false;  // false: FreeType could not load it (it advances nothing)
    int advance = 0, left = 0, top = 0, width = 0, rows = 0;
    std::vector<uint8_t> coverage;  // rows x width, grey levels
  };
  struct Face {
    FT_FaceRec_* face = nullptr;  // nullptr: the file does not open as a font
    int pixelSize = 0;            // the size it is set to (0: unknown)
    std::unique_ptr<FontFile> file;  // what the face reads; outlives it
    std::map<int, SizeInfo> sizes;
    std::unordered_map<uint64_t, Glyph> glyphs;  // by size << 32 | glyph index
    size_t glyphBytes = 0;
  };
  Face* faceOf(const std::string& path);  // opened on first use; null when it does not open
  const SizeInfo& sizeOf(Face& f, const std::string& path, int pixelSize);
  bool setSize(Face& f, int pixelSize);
  const Glyph& glyphOf(Face& f, int pixelSize, unsigned index);
  FT_FaceRec_* open(const std::string& path, std::unique_ptr<FontFile>* file);
  FT_LibraryRec_* lib_ = nullptr;
  std::map<std::string, Face, std::less<>> faces_;
};

// Some Chinese fonts map the one-glyph degree signs to an empty outline: spell those out. Returns
// `text` itself when it has none (most texts), else `spelled`.
const std::string& withDrawableDegreeSigns(FontCache& fonts, const std::string& path, int pixelSize,
                                           const std::string& text, std::string& spelled);

}  // namespace render
