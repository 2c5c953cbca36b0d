#include "render/SystemFont.h"

#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>

#include "engine/Log.h"

namespace render {

namespace {

bool isFile(const std::string& path) {
  struct stat st {};
  return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

#ifdef __ANDROID__
// The phone's own fonts: every Android since 7 has Noto CJK, older ones Droid Sans Fallback (both
// carry Latin too). The phone build starts no process, so fontconfig is never asked.
constexpr const char* kKnownFontFiles[] = {
    "/system/fonts/NotoSansCJK-Regular.ttc",
    "/system/fonts/NotoSansSC-Regular.otf",
    "/system/fonts/DroidSansFallbackFull.ttf",
    "/system/fonts/DroidSansFallback.ttf",
};
constexpr const char* kLastResort = "/system/fonts/Roboto-Regular.ttf";  // no Chinese, but Latin reads

std::string askFontconfigForChinese() { return ""; }
#else
// Where Debian's and Android's CJK font packages put their files. They are looked at before
// fontconfig is asked: asking starts a shell and fc-match, which cost a drawing process more than
// the rest of its start (the answer is one of these files wherever one is installed).
constexpr const char* kKnownFontFiles[] = {
    "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc",          // fonts-wqy-microhei
    "/usr/share/fonts/truetype/wqy/wqy-zenhei.ttc",            // fonts-wqy-zenhei
    "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc",  // fonts-noto-cjk
    "/usr/share/fonts/truetype/arphic/uming.ttc",              // fonts-arphic-uming
    "/usr/share/fonts/truetype/droid/DroidSansFallbackFull.ttf",
    "/system/fonts/NotoSansCJK-Regular.ttc",  // Android
    "/system/fonts/DroidSansFallback.ttf",    // older Android
};
constexpr const char* kLastResort = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";  // no Chinese, but Latin reads

std::string askFontconfigForChinese() {
  FILE* p = popen("fc-match -f '%{file}' ':lang=zh-cn' 2>/dev/null", "r");
  if (!p) return "";
  std::string out;
  char buf[512];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}
#endif

}  // namespace

std::string findFallbackFont(const char* envOverride, bool askFontconfig) {
  if (envOverride && isFile(envOverride)) return envOverride;
  for (const char* f : kKnownFontFiles) {
    if (isFile(f)) return f;
  }
  if (askFontconfig) {
    std::string fc = askFontconfigForChinese();
    // fontconfig answers with some font even without a Chinese one.
    if (isFile(fc) && fc.find("DejaVu") == std::string::npos) return fc;
  }
  return isFile(kLastResort) ? kLastResort : "";
}

const std::string& systemFallbackFont() {
  static const std::string font = [] {
    std::string f = findFallbackFont(std::getenv("RIDEDECK_FONT"), true);
    if (f.empty()) engine::log("render: no system font found, texts are not drawn");
    return f;
  }();
  return font;
}

}  // namespace render
