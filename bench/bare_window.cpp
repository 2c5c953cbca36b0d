// The floor of the with-a-window start-up figure: a program that opens an SDL window of the
// program's size, asks for the renderer the program's window would get (GL ES 2 through SDL's
// renderer, or SDL's default), shows one cleared frame and exits. Whatever a window costs before
// the app draws anything (SDL's video start, the display connection, the GL driver) is in it.
#include <SDL.h>

#include <cstring>

int main(int argc, char** argv) {
  const bool gles = argc > 1 && std::strcmp(argv[1], "gles") == 0;
  if (SDL_Init(SDL_INIT_VIDEO) != 0) return 1;
  if (gles) SDL_SetHint(SDL_HINT_RENDER_DRIVER, "opengles2");
  SDL_Window* w = SDL_CreateWindow("floor", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, 540, 960,
                                   gles ? SDL_WINDOW_OPENGL : 0);
  SDL_Renderer* r = w ? SDL_CreateRenderer(w, -1, 0) : nullptr;
  if (!r) return 1;
  SDL_SetRenderDrawColor(r, 16, 22, 36, 255);
  SDL_RenderClear(r);
  SDL_RenderPresent(r);
  SDL_DestroyRenderer(r);
  SDL_DestroyWindow(w);
  SDL_Quit();
  return 0;
}
