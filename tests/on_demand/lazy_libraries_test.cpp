// The desktop program opens the libraries of drawing and of the GL window only when it uses
// them: a headless start to its first frame maps none of them, and a drawn frame opens FreeType
// and libdeflate for the art (and still no X11, GL ES or EGL, since there is no window). Linked as
// the program is.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "desktop/DesktopApp.h"
#include "desktop/Options.h"
#include "on_demand/LibraryProbe.h"
#include "render/Image.h"

namespace {

using ondemandtest::loaded;
using ondemandtest::loadedOf;

#define RD_GL_LIBRARIES "libGLESv2.so.2", "libEGL.so.1", "libGLdispatch.so.0"
#define RD_DRAWING_LIBRARIES "libfreetype.so.6", "libpng16.so.16", "libz.so.1", "libdeflate.so.0"
#define RD_WINDOW_LIBRARIES "libX11.so.6", "libxcb.so.1"
// Opened on first use by earlier rounds; a headless start must not bring them back.
#define RD_OTHER_LIBRARIES "libSDL2-2.0.so.0", "libcurl.so.4", "libcurl-gnutls.so.4", "libcrypto.so.3"

}  // namespace

TEST(LazyLibraries, HeadlessStartMapsNoneAndADrawnFrameOpensOnlyTheCodecs) {
  ASSERT_EQ(loadedOf({RD_GL_LIBRARIES, RD_DRAWING_LIBRARIES, RD_WINDOW_LIBRARIES, RD_OTHER_LIBRARIES}), "")
      << "linked, so mapped before main()";

  std::string dir = (std::filesystem::temp_directory_path() / "rd_lazy_XXXXXX").string();
  ASSERT_NE(::mkdtemp(dir.data()), nullptr);
  ::setenv("RIDEDECK_RES", RD_SOURCE_DIR "/res", 1);
  desktop::Options o;
  o.headless = true;
  o.runFor = 0.02;  // one frame: link, controller, scene, main page
  o.lang = "en";
  o.dataDir = dir;
  desktop::DesktopApp app(o);
  ASSERT_EQ(app.run(), 0);
  EXPECT_EQ(loadedOf({RD_GL_LIBRARIES, RD_DRAWING_LIBRARIES, RD_WINDOW_LIBRARIES, RD_OTHER_LIBRARIES}), "")
      << "opened by a headless start";

  std::string path;
  ASSERT_TRUE(app.screenshot(dir + "/shot.png", &path));
  EXPECT_TRUE(loaded("libfreetype.so.6")) << "the main page's texts were drawn without FreeType";
  EXPECT_TRUE(loaded("libdeflate.so.0")) << "the main page's art was decoded without its inflater";
  EXPECT_EQ(loadedOf({RD_GL_LIBRARIES, RD_WINDOW_LIBRARIES}), "") << "a frame without a window needs no X11 or GL";
  // The shot read back through the same on-demand libpng.
  render::Bitmap shot;
  ASSERT_TRUE(render::decodePng(path, &shot));
  EXPECT_EQ(shot.w, o.width);
  EXPECT_EQ(shot.h, o.height);

  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}
