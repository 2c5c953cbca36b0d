// SDL2, loaded on the first call instead of at program start.
//
// SDL brings about fifty libraries (audio, X11, Wayland, dbus, codecs) that the dynamic loader
// maps and relocates before main() of every run, although a headless run that takes no
// screenshot never draws. The program therefore does not link SDL: the entry points the front
// end uses are defined here, and the first call of any of them opens the library; each entry
// point resolves its own symbol once.
//
// Contract:
//  1. Thread-safe: the library is opened once, whichever thread calls first.
//  2. When it cannot be opened (logged once), every call fails the way SDL reports failure:
//     null objects, -1 from calls that return a status, SDL_FALSE, zeroed outputs; SDL_GetError
//     says why.
//  3. A program or test that also links SDL itself gets the same library: dlopen returns the
//     copy already loaded.
#include <SDL.h>
#include <dlfcn.h>

#include <mutex>
#include <type_traits>

#include "engine/Log.h"

namespace {

constexpr const char* kLibraryName = "libSDL2-2.0.so.0";
const char* g_loadError = "SDL could not be loaded";

void* library() {
  static void* lib = nullptr;
  static std::once_flag once;
  std::call_once(once, [] {
    lib = dlopen(kLibraryName, RTLD_NOW | RTLD_GLOBAL);
    if (lib == nullptr) engine::log("desktop: %s could not be loaded: %s", kLibraryName, dlerror());
  });
  return lib;
}

template <typename Fn>
Fn symbol(const char* name) {
  void* lib = library();
  return lib ? reinterpret_cast<Fn>(dlsym(lib, name)) : nullptr;
}

// What a call returns when SDL is missing.
template <typename R>
R failure() {
  if constexpr (std::is_void_v<R>) return;
  else if constexpr (std::is_pointer_v<R>) return nullptr;
  else if constexpr (std::is_same_v<R, SDL_bool>) return SDL_FALSE;
  else if constexpr (std::is_same_v<R, int>) return -1;
  else return R{};
}

}  // namespace

// One entry point: resolved on its first call, then a plain indirect call.
#define RD_SDL_ENTRY(Ret, name, params, args)                                      \
  extern "C" Ret name params {                                                     \
    using Fn = Ret(SDLCALL*) params;                                               \
    static const Fn fn = symbol<Fn>(#name);                                        \
    if (fn == nullptr) return failure<Ret>();                                      \
    return fn args;                                                                \
  }

RD_SDL_ENTRY(int, SDL_InitSubSystem, (Uint32 flags), (flags))
RD_SDL_ENTRY(void, SDL_QuitSubSystem, (Uint32 flags), (flags))
RD_SDL_ENTRY(SDL_bool, SDL_SetHint, (const char* name, const char* value), (name, value))
RD_SDL_ENTRY(void, SDL_Delay, (Uint32 ms), (ms))
RD_SDL_ENTRY(Uint64, SDL_GetPerformanceCounter, (void), ())
RD_SDL_ENTRY(Uint64, SDL_GetPerformanceFrequency, (void), ())
RD_SDL_ENTRY(int, SDL_PollEvent, (SDL_Event * event), (event))
RD_SDL_ENTRY(void, SDL_AddEventWatch, (SDL_EventFilter filter, void* userdata), (filter, userdata))
RD_SDL_ENTRY(void, SDL_DelEventWatch, (SDL_EventFilter filter, void* userdata), (filter, userdata))

RD_SDL_ENTRY(SDL_Window*, SDL_CreateWindow, (const char* title, int x, int y, int w, int h, Uint32 flags),
             (title, x, y, w, h, flags))
RD_SDL_ENTRY(void, SDL_DestroyWindow, (SDL_Window * window), (window))
RD_SDL_ENTRY(void, SDL_GetWindowSize, (SDL_Window * window, int* w, int* h), (window, w, h))
RD_SDL_ENTRY(SDL_GLContext, SDL_GL_CreateContext, (SDL_Window * window), (window))
RD_SDL_ENTRY(void, SDL_GL_DeleteContext, (SDL_GLContext context), (context))
RD_SDL_ENTRY(void, SDL_GL_GetDrawableSize, (SDL_Window * window, int* w, int* h), (window, w, h))
RD_SDL_ENTRY(int, SDL_GL_MakeCurrent, (SDL_Window * window, SDL_GLContext context), (window, context))
RD_SDL_ENTRY(void, SDL_GL_ResetAttributes, (void), ())
RD_SDL_ENTRY(int, SDL_GL_SetAttribute, (SDL_GLattr attr, int value), (attr, value))
RD_SDL_ENTRY(int, SDL_GL_SetSwapInterval, (int interval), (interval))
RD_SDL_ENTRY(void, SDL_GL_SwapWindow, (SDL_Window * window), (window))

RD_SDL_ENTRY(SDL_Surface*, SDL_CreateRGBSurfaceWithFormat, (Uint32 flags, int width, int height, int depth, Uint32 format),
             (flags, width, height, depth, format))
RD_SDL_ENTRY(void, SDL_FreeSurface, (SDL_Surface * surface), (surface))
RD_SDL_ENTRY(int, SDL_LockSurface, (SDL_Surface * surface), (surface))
RD_SDL_ENTRY(void, SDL_UnlockSurface, (SDL_Surface * surface), (surface))
RD_SDL_ENTRY(void, SDL_GetRGBA, (Uint32 pixel, const SDL_PixelFormat* format, Uint8* r, Uint8* g, Uint8* b, Uint8* a),
             (pixel, format, r, g, b, a))
RD_SDL_ENTRY(SDL_bool, SDL_HasIntersection, (const SDL_Rect* a, const SDL_Rect* b), (a, b))
RD_SDL_ENTRY(SDL_bool, SDL_IntersectRect, (const SDL_Rect* a, const SDL_Rect* b, SDL_Rect* result), (a, b, result))
RD_SDL_ENTRY(void, SDL_UnionRect, (const SDL_Rect* a, const SDL_Rect* b, SDL_Rect* result), (a, b, result))

RD_SDL_ENTRY(SDL_Renderer*, SDL_CreateRenderer, (SDL_Window * window, int index, Uint32 flags), (window, index, flags))
RD_SDL_ENTRY(SDL_Renderer*, SDL_CreateSoftwareRenderer, (SDL_Surface * surface), (surface))
RD_SDL_ENTRY(void, SDL_DestroyRenderer, (SDL_Renderer * renderer), (renderer))
RD_SDL_ENTRY(int, SDL_GetRendererInfo, (SDL_Renderer * renderer, SDL_RendererInfo* info), (renderer, info))
RD_SDL_ENTRY(int, SDL_GetRendererOutputSize, (SDL_Renderer * renderer, int* w, int* h), (renderer, w, h))
RD_SDL_ENTRY(SDL_bool, SDL_RenderTargetSupported, (SDL_Renderer * renderer), (renderer))
RD_SDL_ENTRY(int, SDL_SetRenderTarget, (SDL_Renderer * renderer, SDL_Texture* texture), (renderer, texture))
RD_SDL_ENTRY(SDL_Texture*, SDL_CreateTexture, (SDL_Renderer * renderer, Uint32 format, int access, int w, int h),
             (renderer, format, access, w, h))
RD_SDL_ENTRY(void, SDL_DestroyTexture, (SDL_Texture * texture), (texture))
RD_SDL_ENTRY(int, SDL_QueryTexture, (SDL_Texture * texture, Uint32* format, int* access, int* w, int* h),
             (texture, format, access, w, h))
RD_SDL_ENTRY(int, SDL_UpdateTexture, (SDL_Texture * texture, const SDL_Rect* rect, const void* pixels, int pitch),
             (texture, rect, pixels, pitch))
RD_SDL_ENTRY(int, SDL_SetTextureAlphaMod, (SDL_Texture * texture, Uint8 alpha), (texture, alpha))
RD_SDL_ENTRY(int, SDL_SetTextureBlendMode, (SDL_Texture * texture, SDL_BlendMode mode), (texture, mode))
RD_SDL_ENTRY(int, SDL_SetTextureColorMod, (SDL_Texture * texture, Uint8 r, Uint8 g, Uint8 b), (texture, r, g, b))
RD_SDL_ENTRY(int, SDL_SetRenderDrawBlendMode, (SDL_Renderer * renderer, SDL_BlendMode mode), (renderer, mode))
RD_SDL_ENTRY(int, SDL_SetRenderDrawColor, (SDL_Renderer * renderer, Uint8 r, Uint8 g, Uint8 b, Uint8 a),
             (renderer, r, g, b, a))
RD_SDL_ENTRY(int, SDL_RenderSetClipRect, (SDL_Renderer * renderer, const SDL_Rect* rect), (renderer, rect))
RD_SDL_ENTRY(int, SDL_RenderClear, (SDL_Renderer * renderer), (renderer))
RD_SDL_ENTRY(int, SDL_RenderCopy, (SDL_Renderer * renderer, SDL_Texture* texture, const SDL_Rect* src, const SDL_Rect* dst),
             (renderer, texture, src, dst))
RD_SDL_ENTRY(int, SDL_RenderCopyExF,
             (SDL_Renderer * renderer, SDL_Texture* texture, const SDL_Rect* src, const SDL_FRect* dst, const double angle,
              const SDL_FPoint* center, const SDL_RendererFlip flip),
             (renderer, texture, src, dst, angle, center, flip))
RD_SDL_ENTRY(int, SDL_RenderFillRect, (SDL_Renderer * renderer, const SDL_Rect* rect), (renderer, rect))
RD_SDL_ENTRY(int, SDL_RenderFillRectF, (SDL_Renderer * renderer, const SDL_FRect* rect), (renderer, rect))
RD_SDL_ENTRY(int, SDL_RenderFillRects, (SDL_Renderer * renderer, const SDL_Rect* rects, int count), (renderer, rects, count))
RD_SDL_ENTRY(int, SDL_RenderGeometry,
             (SDL_Renderer * renderer, SDL_Texture* texture, const SDL_Vertex* vertices, int numVertices, const int* indices,
              int numIndices),
             (renderer, texture, vertices, numVertices, indices, numIndices))
RD_SDL_ENTRY(void, SDL_RenderPresent, (SDL_Renderer * renderer), (renderer))
RD_SDL_ENTRY(int, SDL_RenderReadPixels, (SDL_Renderer * renderer, const SDL_Rect* rect, Uint32 format, void* pixels, int pitch),
             (renderer, rect, format, pixels, pitch))

extern "C" const char* SDL_GetError(void) {
  using Fn = const char*(SDLCALL*)(void);
  static const Fn fn = symbol<Fn>("SDL_GetError");
  return fn ? fn() : g_loadError;
}
