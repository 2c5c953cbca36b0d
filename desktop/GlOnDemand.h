// GL ES 2 and EGL for the desktop window, opened on first use (GlOnDemand.cpp) instead of linked,
// so that a run without a GL window maps neither library.
#pragma once

namespace desktop {

// Opens libGLESv2 and libEGL and resolves every entry point the GL ES renderer calls. False when
// either library or any entry point is missing (logged once, with the reason); every such call
// then does nothing and returns zero, and the window draws through the SDL renderer instead.
// Thread-safe: the libraries are opened once, whichever thread asks first.
bool glesLibrariesLoaded();

}  // namespace desktop
