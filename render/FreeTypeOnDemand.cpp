// FreeType, opened on the first call instead of at program start (desktop builds; the phone
// links it).
//
// Texts are rasterised only when a frame is drawn, yet linking FreeType maps it, libpng, libz and
// brotli before main() of every run, headless ones that draw nothing too. The entry points the
// font code calls are therefore defined here; the first call opens the library and resolves
// them all.
//
// Contract:
//  1. Thread-safe: the library is opened once, whichever thread calls first.
//  2. When it cannot be opened or lacks an entry point (logged once), FT_Init_FreeType and every
//     other call that reports an error fail with FT_Err_Cannot_Open_Resource, FT_Get_Char_Index
//     finds no glyph (0), and no library or face is ever made, so the font code falls back as it
//     does when FreeType refuses.
//  3. A process that has loaded the library already gets that copy: dlopen returns it.
#include <dlfcn.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <mutex>

#include "engine/Log.h"

namespace {

constexpr const char* kLibraryName = "libfreetype.so.6";

struct FreeTypeApi {
  bool loaded = false;
  FT_Error (*initFreeType)(FT_Library*) = nullptr;
  FT_Error (*doneFreeType)(FT_Library) = nullptr;
  FT_Error (*newFace)(FT_Library, const char*, FT_Long, FT_Face*) = nullptr;
  FT_Error (*openFace)(FT_Library, const FT_Open_Args*, FT_Long, FT_Face*) = nullptr;
  FT_Error (*doneFace)(FT_Face) = nullptr;
  FT_Error (*setPixelSizes)(FT_Face, FT_UInt, FT_UInt) = nullptr;
  FT_UInt (*getCharIndex)(FT_Face, FT_ULong) = nullptr;
  FT_Error (*loadGlyph)(FT_Face, FT_UInt, FT_Int32) = nullptr;
};

template <typename Fn>
bool resolve(void* lib, const char* name, Fn* out) {
  *out = reinterpret_cast<Fn>(dlsym(lib, name));
  if (*out == nullptr) engine::logWarn("render: %s lacks %s; texts are not drawn", kLibraryName, name);
  return *out != nullptr;
}

const FreeTypeApi& api() {
  static FreeTypeApi a;
  static std::once_flag once;
  std::call_once(once, [] {
    void* lib = dlopen(kLibraryName, RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) {
      engine::logWarn("render: FreeType could not be loaded (%s); texts are not drawn", dlerror());
      return;
    }
    FreeTypeApi r;
    r.loaded = resolve(lib, "FT_Init_FreeType", &r.initFreeType) && resolve(lib, "FT_Done_FreeType", &r.doneFreeType) &&
               resolve(lib, "FT_New_Face", &r.newFace) && resolve(lib, "FT_Open_Face", &r.openFace) &&
               resolve(lib, "FT_Done_Face", &r.doneFace) &&
               resolve(lib, "FT_Set_Pixel_Sizes", &r.setPixelSizes) &&
               resolve(lib, "FT_Get_Char_Index", &r.getCharIndex) && resolve(lib, "FT_Load_Glyph", &r.loadGlyph);
    if (r.loaded) a = r;  // else the library stays open: nothing is called through it
  });
  return a;
}

constexpr FT_Error kNotLoaded = FT_Err_Cannot_Open_Resource;

}  // namespace

extern "C" {

FT_Error FT_Init_FreeType(FT_Library* library) {
  if (!api().loaded) {
    if (library) *library = nullptr;
    return kNotLoaded;
  }
  return api().initFreeType(library);
}

FT_Error FT_Done_FreeType(FT_Library library) { return api().loaded ? api().doneFreeType(library) : kNotLoaded; }

FT_Error FT_New_Face(FT_Library library, const char* path, FT_Long index, FT_Face* face) {
  if (!api().loaded) {
    if (face) *face = nullptr;
    return kNotLoaded;
  }
  return api().newFace(library, path, index, face);
}

FT_Error FT_Open_Face(FT_Library library, const FT_Open_Args* args, FT_Long index, FT_Face* face) {
  if (!api().loaded) {
    if (face) *face = nullptr;
    return kNotLoaded;
  }
  return api().openFace(library, args, index, face);
}

FT_Error FT_Done_Face(FT_Face face) { return api().loaded ? api().doneFace(face) : kNotLoaded; }

FT_Error FT_Set_Pixel_Sizes(FT_Face face, FT_UInt width, FT_UInt height) {
  return api().loaded ? api().setPixelSizes(face, width, height) : kNotLoaded;
}

FT_UInt FT_Get_Char_Index(FT_Face face, FT_ULong code) { return api().loaded ? api().getCharIndex(face, code) : 0; }

FT_Error FT_Load_Glyph(FT_Face face, FT_UInt glyph, FT_Int32 flags) {
  return api().loaded ? api().loadGlyph(face, glyph, flags) : kNotLoaded;
}

}  // extern "C"
