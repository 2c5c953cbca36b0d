// Redraw: whether the next frame would differ from the last one drawn, so that a host draws only
// when something it shows changed. The frame tick (scheduler, link dispatch, UI step, actions,
// HTTP completions, touches) runs every frame regardless; only the drawing is skipped.
//
// Contract:
//  1. The scene version grows whenever something that changes what the running scene draws
//     changes: a node's position, size, anchor, scale, rotation, opacity, colour, visibility,
//     z-order, name, a child added or removed, an image, a text and its look, draw-node contents,
//     progress, slider percent, a button's pressed or enabled state, a layout's background or
//     clipping, a list's or page's scroll (through its inner container's position). Setters
//     that store the value already held do not count, nor do changes of nodes outside the
//     running scene (adding them to it counts).
//  2. Running actions and scheduled steps count through the setters they call, so a delay
//     counts nothing and a blink counts when it shows or hides.
//  3. A consumer of frames (a window, the phone's surface, a screenshot renderer) keeps a
//     RedrawTracker: wanted() until it has drawn the version it sees, again once the version
//     grows or it is invalidated (a new surface, a resize, a resume, an uncovered window).
//     Several consumers keep their own trackers; none takes a change from another.
//  4. RIDEDECK_DRAW_EVERY_FRAME=1 in the environment (or setDrawEveryFrame(true)) makes every
//     tracker want every frame: the old behaviour, for comparisons and as a way out.
//  5. Where a frame differs is the renderer's to find: the software renderer compares the calls
//     it records with the last frame's and draws again only those rectangles (render/DrawList.h).
//     Drawing every frame (4.) draws them whole.
//  6. Frame-thread only, like the nodes.
#pragma once

#include <cstdint>

namespace engine {

class Node;

// The version of what the running scene shows.
uint64_t sceneVersion();
// Something drawn changed (the setters call it; hosts for changes outside the tree, such as
// a new language's texts or a new resource folder).
void noteSceneChange();
// The same, from a node of the running scene (what a watcher is told).
void noteSceneChange(const Node* source);

// Diagnostics and tests: told of every change from a node (nullptr: none). Frame thread.
using SceneChangeWatcher = void (*)(const Node* source, void* context);
void setSceneChangeWatcher(SceneChangeWatcher watcher, void* context);

// Every frame drawn, changed or not (read from RIDEDECK_DRAW_EVERY_FRAME on first use).
bool drawEveryFrame();
void setDrawEveryFrame(bool on);

class RedrawTracker {
 public:
  // A frame should be drawn now.
  bool wanted() const { return drawEveryFrame() || !drawnOnce_ || drawn_ != sceneVersion(); }
  // The frame of the current version was drawn (call with the version read before drawing when
  // drawing could change nodes; it does not here).
  void drawn() { drawn_ = sceneVersion(), drawnOnce_ = true; }
  // The next frame is drawn whatever changed (the output was lost or resized).
  void invalidate() { drawnOnce_ = false; }

 private:
  uint64_t drawn_ = 0;
  bool drawnOnce_ = false;
};

}  // namespace engine
