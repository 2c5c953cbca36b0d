/*
 * Counts scene changes in a growing version number, passes those with a source node to a single
 * watcher, and holds the switch for drawing every frame.
 */
#include "engine/Redraw.h"

#include <cstdlib>
#include <cstring>

namespace engine {
namespace {
uint64_t g_version = 0;
SceneChangeWatcher g_watcher = nullptr;
void* g_watcherContext = nullptr;
// -1: not read from the environment yet.
int g_everyFrame = -1;
}  // namespace

uint64_t sceneVersion() { return g_version; }

void noteSceneChange() { ++g_version; }

void noteSceneChange(const Node* source) {
  ++g_version;
  if (g_watcher) g_watcher(source, g_watcherContext);
}

void setSceneChangeWatcher(SceneChangeWatcher watcher, void* context) {
  g_watcher = watcher;
  g_watcherContext = context;
}

bool drawEveryFrame() {
  if (g_everyFrame < 0) {
    const char* v = std::getenv("RIDEDECK_DRAW_EVERY_FRAME");
    // Unset, empty or exactly "0" means off, and the answer is kept for later calls.
    g_everyFrame = v && *v && std::strcmp(v, "0") != 0 ? 1 : 0;
  }
  return g_everyFrame == 1;
}

void setDrawEveryFrame(bool on) { g_everyFrame = on ? 1 : 0; }

}  // namespace engine
