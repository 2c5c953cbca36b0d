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

// Where Debian's font packages put their files; fontconfig usually answers first.
constexpr const char* kKnownFontFiles[] = {
    "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc",          // fonts-wqy-microhei
    "/usr/share/fonts/truetype/wqy/wqy-zenhei.ttc",            // fonts-wqy-zenhei
    "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc",  // fonts-noto-cjk
    "/usr/share/fonts/truetype/arphic/uming.ttc",              // fonts-arphic-uming
    "/usr/share/fonts/truetype/droid/DroidSansFallbackFull.ttf",
    "/system/fonts/NotoSansCJK-Regular.ttc",  // Android
    "/system/fonts/DroidSansFallback.ttf",    // older Android
    "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",  // no Chinese, but Latin text still reads
};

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

}  // namespace

std::string findFallbackFont(const char* envOverride, bool askFontconfig) {
  if (envOverride && isFile(envOverride)) return envOverride;
  if (askFontconfig) {
    std::string fc = askFontconfigForChinese();
    // fontconfig answers with some font even without a Chinese one; prefer a known CJK file then.
    if (isFile(fc) && fc.find("DejaVu") == std::string::npos) return fc;
  }
  for (const char* f : kKnownFontFiles) {
    if (isFile(f)) return f;
  }
  return "";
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
