#include "render/Font.h"

#include <fcntl.h>
#include <ft2build.h>
#include <sys/stat.h>
#include <unistd.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/Log.h"

namespace render {

// A font file read through the descriptor instead of mapped: FreeType keeps the tables it needs and
// reads each glyph when it is drawn, where a mapping would keep every page it ever touched
// resident (most of a 5 MiB Chinese font after a few screens of text). FreeType asks for a few
// bytes at a time (a glyph's offset, its header, its outline), so reads go through a handful of
// kept blocks: a page of text costs a few dozen system calls instead of thousands.
struct FontFile {
  static constexpr unsigned long kBlock = 16 * 1024;
  static constexpr int kBlocks = 16;  // 256 KiB at most, wherever in the file the glyphs lie

  FT_StreamRec stream{};
  int fd = -1;
  struct Block {
    unsigned long start = 0;
    unsigned long length = 0;  // 0: empty
    uint64_t used = 0;
    std::unique_ptr<unsigned char[]> bytes;
  };
  Block blocks[kBlocks];
  uint64_t clock = 0;

  unsigned long readFile(unsigned long offset, unsigned char* buffer, unsigned long count) const {
    unsigned long done = 0;
    while (done < count) {
      const ssize_t n = ::pread(fd, buffer + done, count - done, static_cast<off_t>(offset + done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<unsigned long>(n);
    }
    return done;
  }

  // The kept block that starts at `start` (a multiple of kBlock), read in when it is not kept;
  // null when the file cannot be read there.
  const Block* block(unsigned long start) {
    Block* victim = &blocks[0];
    for (Block& b : blocks) {
      if (b.length != 0 && b.start == start) {
        b.used = ++clock;
        return &b;
      }
      if (b.used < victim->used) victim = &b;
    }
    if (!victim->bytes) victim->bytes = std::make_unique<unsigned char[]>(kBlock);
    victim->length = readFile(start, victim->bytes.get(), kBlock);
    victim->start = start;
    victim->used = ++clock;
    return victim->length != 0 ? victim : nullptr;
  }

  static unsigned long read(FT_Stream s, unsigned long offset, unsigned char* buffer, unsigned long count) {
    auto* f = static_cast<FontFile*>(s->descriptor.pointer);
    if (count == 0) return offset <= s->size ? 0 : 1;  // a seek: 0 is success
    if (count >= kBlock) return f->readFile(offset, buffer, count);  // a table: read it whole
    unsigned long done = 0;
    while (done < count) {
      const unsigned long at = offset + done;
      const Block* b = f->block(at - at % kBlock);
      if (b == nullptr || at - b->start >= b->length) break;
      const unsigned long n = std::min(count - done, b->length - (at - b->start));
      std::memcpy(buffer + done, b->bytes.get() + (at - b->start), n);
      done += n;
    }
    return done;
  }
  static void close(FT_Stream s) {
    auto* f = static_cast<FontFile*>(s->descriptor.pointer);
    if (f->fd >= 0) ::close(f->fd);
    f->fd = -1;
  }
  ~FontFile() {
    if (fd >= 0) ::close(fd);
  }
};

namespace {

// UTF-8 to code points; a malformed byte stands for itself, so nothing is lost silently.
std::vector<uint32_t> codepoints(const std::string& s) {
  std::vector<uint32_t> out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    int n = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
    if (n < 0 || (n > 0 && i + size_t(n) >= s.size())) {
      out.push_back(c);
      ++i;
      continue;
    }
    uint32_t cp = n == 0 ? c : n == 1 ? (c & 0x1f) : n == 2 ? (c & 0x0f) : (c & 0x07);
    bool ok = true;
    for (int k = 1; k <= n; ++k) {
      const auto d = static_cast<unsigned char>(s[i + k]);
      if ((d >> 6) != 2) ok = false;
      cp = cp << 6 | (d & 0x3f);
    }
    if (!ok) {
      out.push_back(c);
      ++i;
      continue;
    }
    out.push_back(cp);
    i += size_t(n) + 1;
  }
  return out;
}

int ceil26(FT_Pos v) { return static_cast<int>((v + 63) >> 6); }
int floor26(FT_Pos v) { return static_cast<int>(v >> 6); }

}  // namespace

FontCache::FontCache() {
  if (FT_Init_FreeType(&lib_) != 0) {
    engine::log("render: FreeType did not start, texts are not drawn");
    lib_ = nullptr;
  }
}

FontCache::~FontCache() {
  clear();
  if (lib_) FT_Done_FreeType(lib_);
}

void FontCache::clear() {
  for (auto& [path, f] : faces_) {
    if (f.face) FT_Done_Face(f.face);  // closes its file
  }
  faces_.clear();
}

FT_FaceRec_* FontCache::open(const std::string& path, std::unique_ptr<FontFile>* file) {
  auto f = std::make_unique<FontFile>();
  f->fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st {};
  if (f->fd < 0 || ::fstat(f->fd, &st) != 0 || st.st_size <= 0) return nullptr;
  f->stream.size = static_cast<unsigned long>(st.st_size);
  f->stream.descriptor.pointer = f.get();
  f->stream.read = &FontFile::read;
  f->stream.close = &FontFile::close;
  FT_Open_Args args{};
  args.flags = FT_OPEN_STREAM;
  args.stream = &f->stream;
  FT_Face face = nullptr;
  if (FT_Open_Face(lib_, &args, 0, &face) != 0) return nullptr;
  *file = std::move(f);
  return face;
}

namespace {
constexpr size_t kGlyphBudgetBytes = 1u << 20;  // per face; a few screens of Chinese text
uint64_t glyphKey(int pixelSize, unsigned index) { return uint64_t(uint32_t(pixelSize)) << 32 | index; }
}

FontCache::Face* FontCache::faceOf(const std::string& path) {
  // One face per file, set to the size asked for: a face per size would read its tables again.
  auto it = faces_.find(path);
  if (it == faces_.end()) {
    Face opened;
    if (lib_ && !path.empty()) {
      opened.face = open(path, &opened.file);
      if (!opened.face) engine::log("render: can't open font %s", path.c_str());
    }
    it = faces_.emplace(path, std::move(opened)).first;
  }
  return it->second.face ? &it->second : nullptr;
}

bool FontCache::setSize(Face& f, int pixelSize) {
  if (f.pixelSize == pixelSize) return true;
  if (FT_Set_Pixel_Sizes(f.face, 0, static_cast<FT_UInt>(pixelSize)) != 0) {
    f.pixelSize = 0;  // whatever size it is left at is unknown
    return false;
  }
  f.pixelSize = pixelSize;
  return true;
}

const FontCache::SizeInfo& FontCache::sizeOf(Face& f, const std::string& path, int pixelSize) {
  auto it = f.sizes.find(pixelSize);
  if (it != f.sizes.end()) return it->second;
  SizeInfo info;
  if (pixelSize > 0 && setSize(f, pixelSize)) {
    info.ok = true;
    info.ascent = ceil26(f.face->size->metrics.ascender);
    info.descent = floor26(f.face->size->metrics.descender);
    info.height = ceil26(f.face->size->metrics.height);
  } else if (pixelSize > 0) {
    engine::log("render: font %s has no size %d", path.c_str(), pixelSize);
  }
  return f.sizes.emplace(pixelSize, info).first->second;
}

const FontCache::Glyph& FontCache::glyphOf(Face& f, int pixelSize, unsigned index) {
  const uint64_t key = glyphKey(pixelSize, index);
  auto it = f.glyphs.find(key);
  if (it != f.glyphs.end()) return it->second;
  Glyph g;
  if (setSize(f, pixelSize) && FT_Load_Glyph(f.face, index, FT_LOAD_RENDER) == 0) {
    const FT_GlyphSlot slot = f.face->glyph;
    g.ok = true;
    g.advance = static_cast<int>((slot->advance.x + 32) >> 6);
    const FT_Bitmap& bm = slot->bitmap;
    if (bm.pixel_mode == FT_PIXEL_MODE_GRAY && bm.width > 0 && bm.rows > 0) {
      g.left = slot->bitmap_left;
      g.top = slot->bitmap_top;
      g.width = static_cast<int>(bm.width);
      g.rows = static_cast<int>(bm.rows);
      g.coverage.resize(size_t(g.width) * size_t(g.rows));
      for (int r = 0; r < g.rows; ++r) {
        std::memcpy(g.coverage.data() + size_t(r) * size_t(g.width), bm.buffer + static_cast<long>(r) * bm.pitch,
                    size_t(g.width));
      }
    }
  }
  f.glyphBytes += g.coverage.size() + sizeof(Glyph);
  return f.glyphs.emplace(key, std::move(g)).first->second;
}

bool FontCache::usable(const std::string& path, int pixelSize) {
  Face* f = faceOf(path);
  return f && pixelSize > 0 && sizeOf(*f, path, pixelSize).ok;
}

bool FontCache::draws(const std::string& path, int pixelSize, uint32_t codepoint) {
  Face* fc = faceOf(path);
  if (!fc || pixelSize <= 0 || !sizeOf(*fc, path, pixelSize).ok || !setSize(*fc, pixelSize)) return false;
  FT_Face f = fc->face;
  const FT_UInt index = FT_Get_Char_Index(f, codepoint);
  if (index == 0 || FT_Load_Glyph(f, index, FT_LOAD_DEFAULT) != 0) return false;
  return f->glyph->format != FT_GLYPH_FORMAT_OUTLINE || f->glyph->outline.n_points > 0;
}

bool FontCache::rasterise(const std::string& path, int pixelSize, int wrapPx, Align align, const std::string& text,
                          Bitmap* out) {
  Face* fc = text.empty() || pixelSize <= 0 ? nullptr : faceOf(path);
  if (!fc) return false;
  const SizeInfo& size = sizeOf(*fc, path, pixelSize);
  if (!size.ok) return false;
  // Between texts only: the glyphs of this one are held by address below.
  if (fc->glyphBytes > kGlyphBudgetBytes) {
    fc->glyphs.clear();
    fc->glyphBytes = 0;
  }
  const std::vector<uint32_t> cps = codepoints(text);

  // Advances first: the wrap needs them.
  std::vector<int> advance(cps.size());
  std::vector<const Glyph*> glyph(cps.size(), nullptr);
  for (size_t i = 0; i < cps.size(); ++i) {
    advance[i] = 0;
    if (cps[i] == '\n') continue;
    const FT_UInt index = FT_Get_Char_Index(fc->face, cps[i]);
    if (cps[i] >= '0' && cps[i] <= '9' && !fc->glyphs.count(glyphKey(pixelSize, index))) {
      // A value's digits change all the time: its size gets all ten at once, so that a ride's
      // values need no glyph later (and the kept glyphs stop growing once its pages are seen).
      for (uint32_t d = '0'; d <= '9'; ++d) glyphOf(*fc, pixelSize, FT_Get_Char_Index(fc->face, d));
    }
    glyph[i] = &glyphOf(*fc, pixelSize, index);
    advance[i] = glyph[i]->advance;
  }
  struct Line {
    size_t begin, end;  // code points [begin, end)
    int width;
  };
  std::vector<Line> lines;
  size_t start = 0;
  while (start <= cps.size()) {
    int width = 0;
    size_t i = start, lastSpace = std::string::npos;
    for (; i < cps.size() && cps[i] != '\n'; ++i) {
      if (wrapPx > 0 && width + advance[i] > wrapPx && i > start && cps[i] != ' ') {
        break;
      }
      if (cps[i] == ' ') lastSpace = i;
      width += advance[i];
    }
    if (i < cps.size() && cps[i] != '\n') {
      // Wrapped: at the last space when there is one, else before this character.
      size_t end = i, next = i;
      if (lastSpace != std::string::npos && lastSpace > start) end = lastSpace, next = lastSpace + 1;
      while (end > start && cps[end - 1] == ' ') --end;
      int w = 0;
      for (size_t k = start; k < end; ++k) w += advance[k];
      lines.push_back({start, end, w});
      start = next;
      while (start < cps.size() && cps[start] == ' ') ++start;
      continue;
    }
    lines.push_back({start, i, width});
    if (i >= cps.size()) break;
    start = i + 1;
  }

  const int ascent = size.ascent;
  const int descent = size.descent;  // negative below the baseline
  const int lineHeight = ascent - descent;
  const int skip = std::max(size.height, lineHeight);
  int maxW = 0;
  for (const Line& l : lines) maxW = std::max(maxW, l.width);
  if (maxW <= 0) return false;
  Bitmap b;
  b.w = maxW;
  b.h = skip * static_cast<int>(lines.size() - 1) + lineHeight;
  b.rgba.assign(size_t(b.w) * b.h * 4, 0);
  for (size_t p = 0; p < b.rgba.size(); p += 4) b.rgba[p] = b.rgba[p + 1] = b.rgba[p + 2] = 255;

  for (size_t li = 0; li < lines.size(); ++li) {
    const Line& l = lines[li];
    int pen = align == Align::Left ? 0 : align == Align::Center ? (maxW - l.width) / 2 : maxW - l.width;
    const int baseline = static_cast<int>(li) * skip + ascent;
    for (size_t i = l.begin; i < l.end; ++i) {
      const Glyph* g = glyph[i];
      if (g && g->ok) {
        for (int r = 0; r < g->rows; ++r) {
          const int y = baseline - g->top + r;
          if (y < 0 || y >= b.h) continue;
          const uint8_t* src = g->coverage.data() + size_t(r) * size_t(g->width);
          for (int c = 0; c < g->width; ++c) {
            const int x = pen + g->left + c;
            if (x < 0 || x >= b.w || src[c] == 0) continue;
            uint8_t& a = b.rgba[(size_t(y) * b.w + x) * 4 + 3];
            // Overlapping glyphs (italics, kerned pairs) keep the stronger coverage.
            a = std::max<uint8_t>(a, src[c]);
          }
        }
      }
      pen += advance[i];
    }
  }
  *out = std::move(b);
  return true;
}

const std::string& withDrawableDegreeSigns(FontCache& fonts, const std::string& path, int pixelSize,
                                           const std::string& text, std::string& spelled) {
  static const struct {
    const char* sign;
    uint32_t code;
    const char* spelled;
  } kSigns[] = {{"\u2103", 0x2103, "\u00B0C"}, {"\u2109", 0x2109, "\u00B0F"}};
  if (text.find("\xE2\x84") == std::string::npos) return text;  // the lead bytes of both signs
  spelled = text;
  for (const auto& s : kSigns) {
    size_t at = spelled.find(s.sign);
    if (at == std::string::npos || fonts.draws(path, pixelSize, s.code)) continue;
    const size_t n = std::strlen(s.sign);
    for (; at != std::string::npos; at = spelled.find(s.sign, at)) spelled.replace(at, n, s.spelled);
  }
  return spelled;
}

}  // namespace render
