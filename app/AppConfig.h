// Display constants of the app and the start-up entry the front ends call.
#pragma once

namespace appconfig {
constexpr float kDesignWidth = 640.0f;    // design surface, stretched to the screen both ways
constexpr float kDesignHeight = 1136.0f;
constexpr const char* kWindowTitle = "RideDeck";  // desktop window, only when there is no view yet (the app's own name)
constexpr int kWindowWidth = 540;
constexpr int kWindowHeight = 960;
constexpr float kWindowZoom = 1.0f;
constexpr float kFrameInterval = 1.0f / 60.0f;
constexpr bool kShowFrameStats = false;
constexpr const char* kAssetSearchPath = "res";
}  // namespace appconfig

// Start-up entry, called once the host has a surface: applies the constants above, adds the
// search path "res", builds the first scene (a plain scene with one HelloWorld layer), runs it.
// When the scene or text file of the language is found nowhere, it logs where it looked and runs
// the missing-content screen instead (MissingContent.h).
void rdStartApplication();
