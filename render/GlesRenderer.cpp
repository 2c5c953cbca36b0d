/*
 * Turns the painter's calls into vertex batches and draws them with OpenGL ES 2. A frame goes one
 * of two ways: straight to the bound framebuffer, or into a DrawList that is compared with the
 * previous recording and replayed only inside the changed rectangles of an offscreen framebuffer,
 * which is then drawn onto the output. Both ways end in the same backend methods, which append to
 * one open batch. flush() uploads and draws that batch, and has to run before the clip, limit,
 * texture or blend mode it was gathered under changes. A flag shared with the textures tells them
 * whether their context still lives.
 */
#include "render/GlesRenderer.h"

#include <EGL/egl.h>
#include <GLES2/gl2.h>
#include <GLES2/gl2ext.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "engine/Director.h"
#include "engine/Log.h"
#include "engine/Redraw.h"
#include "engine/Scene.h"
#include "render/Backend.h"
#include "render/DrawList.h"
#include "render/Painter.h"

namespace render {

namespace {

// Positions arrive in output pixels with the origin at the top left and y going down. With u_size
// 200x100, the pixel (50, 25) becomes 50/200*2-1 = -0.5 and 1-25/100*2 = 0.5 in clip space.
const char* kVertexShader = R"(
attribute vec2 a_pos;
attribute vec4 a_color;
attribute vec2 a_uv;
uniform vec2 u_size;
varying vec4 v_color;
varying vec2 v_uv;
void main() {
  v_color = a_color;
  v_uv = a_uv;
  gl_Position = vec4(a_pos.x / u_size.x * 2.0 - 1.0, 1.0 - a_pos.y / u_size.y * 2.0, 0.0, 1.0);
}
)";

// Every batch goes through this one program: plain fills sample a white 1x1 texture, so the
// product is their vertex colour unchanged.
const char* kFragmentShader = R"(
precision mediump float;
uniform sampler2D u_tex;
varying vec4 v_color;
varying vec2 v_uv;
void main() { gl_FragColor = texture2D(u_tex, v_uv) * v_color; }
)";

// The kept frame shown on the output: texel for pixel, nothing blended. High precision where the
// fragment shader has it: a medium float cannot name every texel of a phone-sized frame.
const char* kShowVertexShader = R"(
attribute vec2 a_pos;
attribute vec2 a_uv;
varying vec2 v_uv;
void main() {
  v_uv = a_uv;
  gl_Position = vec4(a_pos, 0.0, 1.0);
}
)";

const char* kShowFragmentShader = R"(
#ifdef GL_FRAGMENT_PRECISION_HIGH
precision highp float;
#else
precision mediump float;
#endif
uniform sampler2D u_tex;
varying vec2 v_uv;
void main() { gl_FragColor = texture2D(u_tex, v_uv); }
)";

// Unset, empty and exactly "0" leave damage on; any other value, even "00" or "no", asks for whole
// frames.
bool fullFramesFromEnvironment() {
  const char* v = std::getenv("RIDEDECK_FULL_FRAMES");
  return v && *v && std::strcmp(v, "0") != 0;
}

// The layout is uploaded as it stands and described to GL by offsetof, so a changed field needs
// the attribute pointers in flush() and applyClip() changed too. The colour bytes are normalised
// there: 255 reads as 1.0.
struct GlVertex {
  float x, y;
  uint8_t r, g, b, a;
  float u, v;
};

// Whether the GL objects made on a context may still be deleted: false once it was lost.
using Liveness = std::shared_ptr<bool>;

class GlTexture : public Texture {
 public:
  GlTexture(GLuint name, int w, int h, Liveness live) : Texture(w, h), name_(name), live_(std::move(live)) {}
  // The flag is read at destruction, not at creation: a texture that outlives its context, or the
  // renderer, holds a share of the flag that was set to false and goes without a GL call.
  ~GlTexture() override {
    if (*live_) glDeleteTextures(1, &name_);
  }
  GLuint name() const { return name_; }

 private:
  GLuint name_;
  Liveness live_;
};

GLuint compile(GLenum type, const char* source);

GLuint link(const char* vertexSource, const char* fragmentSource) {
  // Both shaders are compiled before either is checked, so one run logs the errors of both.
  GLuint vs = compile(GL_VERTEX_SHADER, vertexSource), fs = compile(GL_FRAGMENT_SHADER, fragmentSource);
  if (!vs || !fs) {
    if (vs) glDeleteShader(vs);
    if (fs) glDeleteShader(fs);
    return 0;
  }
  GLuint program = glCreateProgram();
  glAttachShader(program, vs);
  glAttachShader(program, fs);
  glLinkProgram(program);
  // Deleting an attached shader only marks it; GL frees it together with the program.
  glDeleteShader(vs);
  glDeleteShader(fs);
  GLint ok = 0;
  glGetProgramiv(program, GL_LINK_STATUS, &ok);
  if (!ok) {
    engine::log("render: GL program does not link");
    glDeleteProgram(program);
    return 0;
  }
  return program;
}

GLuint compile(GLenum type, const char* source) {
  GLuint s = glCreateShader(type);
  glShaderSource(s, 1, &source, nullptr);
  glCompileShader(s);
  GLint ok = 0;
  glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
  if (!ok) {
    char log[512] = {};
    // One byte less than the buffer, which started as zeros, so the text is terminated even when
    // GL cuts it.
    glGetShaderInfoLog(s, sizeof log - 1, nullptr, log);
    engine::log("render: GL shader does not compile: %s", log);
    glDeleteShader(s);
    return 0;
  }
  return s;
}

}  // namespace

// Where the painter's calls go: straight to GL (whole frames on the output), or into the frame's
// recording (damage).
struct Route : Backend {
  // The painter holds a reference to the Route for its whole life, so frame() redirects it by
  // changing this pointer. It is null until a frame has set it, and must be set before anything is
  // painted.
  Backend* to = nullptr;
  std::unique_ptr<Texture> makeTexture(const Bitmap& b) override { return to->makeTexture(b); }
  std::unique_ptr<Texture> takeTexture(Bitmap&& b) override { return to->takeTexture(std::move(b)); }
  void setClip(const Clip* c) override { to->setClip(c); }
  void beginNode() override { to->beginNode(); }
  void fill(const FRect& r, Rgba c, Blend blend) override { to->fill(r, c, blend); }
  void spans(const IRect* rects, int n, Rgba c, Blend blend) override { to->spans(rects, n, c, blend); }
  void copy(Texture* tex, const IRect& src, const FRect& dst, bool flipX, bool flipY, Rgba tint) override {
    to->copy(tex, src, dst, flipX, flipY, tint);
  }
  void triangles(Texture* tex, const Vertex* v, int nv, const int* idx, int ni) override {
    to->triangles(tex, v, nv, idx, ni);
  }
};

struct GlesRenderer::Impl : Backend {
  Viewport viewport;
  float clear[4] = {24 / 255.0f, 26 / 255.0f, 30 / 255.0f, 1};

  // Damage: the frame is kept in a framebuffer of our own (the phone's surface keeps nothing
  // after a swap), drawn again only where its calls differ from the last frame's, then shown.
  bool damageOn = !fullFramesFromEnvironment();
  GLuint kept = 0, keptColor = 0, keptStencil = 0;
  int keptW = 0, keptH = 0;
  bool keptFailed = false;  // this context cannot make it: whole frames on the output
  bool keptValid = false;   // it holds the last recorded frame
  // The colour the kept frame was cleared with. A new clear colour shows in no recorded call, so
  // it has to be compared separately.
  float keptClear[4] = {};
  GLuint showProgram = 0;
  GLint showPos = -1, showUv = -1, showTex = -1;
  // The replay's region in output pixels, applied on top of the painter's own clip. It is
  // meaningful only while limited is true.
  bool limited = false;
  IRect limit{};
  DrawList list{*this, [this](const IRect* r) { setLimit(r); }};
  // The recording the kept frame was drawn from; it must be swapped in step with that framebuffer,
  // or the comparison would miss changes.
  DrawList last{*this, [this](const IRect* r) { setLimit(r); }};
  std::vector<IRect> damage;

  // GL objects of the current context.
  Liveness live = std::make_shared<bool>(false);
  // A non-zero program stands for the whole set: ensureObjects() makes the others only after it
  // has linked, and skips all of them once it is there.
  GLuint program = 0, vbo = 0, ibo = 0, white = 0;
  GLint aPos = -1, aColor = -1, aUv = -1, uSize = -1, uTex = -1;
  // Describes the framebuffer begin() was last called on; the output and the kept frame may
  // differ.
  bool stencilAvailable = false;

  // The batch being built: one texture, one blend mode, one clip.
  std::vector<GlVertex> vertices;
  // Sixteen bits, because unextended ES 2 has no 32-bit indices; use() keeps the vertex count
  // within their reach.
  std::vector<uint16_t> indices;
  GLuint batchTexture = 0;
  Blend batchBlend = Blend::Over;
  bool clipped = false;
  Clip clip;
  // Set whenever the clip, the limit or the scissor itself has changed. The GL state is brought up
  // to date only when a batch is drawn, so clips that nothing is drawn under cost no GL calls.
  bool clipDirty = true;

  Route route;
  Painter painter{route};  // last: its textures go first

  ~Impl() override {
    // Without a current context there is nothing to delete on: the textures go without GL calls.
    if (eglGetCurrentContext() == EGL_NO_CONTEXT) *live = false;
    // The caches are cleared while the flag still stands, so textures released here reach
    // glDeleteTextures. The flag falls only afterwards, for any texture that lives on elsewhere.
    painter.clearCaches();
    if (*live) deleteObjects();
    *live = false;
  }

  // Needs the context that made the objects to be current. Names go back to zero, which the rest
  // of the code reads as not made.
  void deleteObjects() {
    deleteKept();
    if (showProgram) glDeleteProgram(showProgram);
    showProgram = 0;
    if (program) glDeleteProgram(program);
    if (vbo) glDeleteBuffers(1, &vbo);
    if (ibo) glDeleteBuffers(1, &ibo);
    if (white) glDeleteTextures(1, &white);
    program = vbo = ibo = white = 0;
  }

  void forget() {
    // The textures of the painter belong to the lost context: they are dropped without a GL call.
    *live = false;
    // Must come after the flag has fallen: the names now mean nothing, and on a new context the
    // same numbers could belong to other textures.
    painter.dropTextures();
    program = vbo = ibo = white = 0;
    kept = keptColor = keptStencil = 0, keptW = keptH = 0;
    // A failure to make the kept frame belonged to the old context, so the next one gets its own
    // try.
    keptFailed = keptValid = false;
    showProgram = 0;
    // A new flag rather than the old one set again: textures of the lost context still share the
    // old one and must keep reading false when the next context comes up.
    live = std::make_shared<bool>(false);
  }

  // Leaves showProgram alone, since it does not depend on the size, and keptFailed too, so a
  // failure stands until forget().
  void deleteKept() {
    if (kept) glDeleteFramebuffers(1, &kept);
    if (keptColor) glDeleteTextures(1, &keptColor);
    if (keptStencil) glDeleteRenderbuffers(1, &keptStencil);
    kept = keptColor = keptStencil = 0, keptW = keptH = 0;
    keptValid = false;
  }

  // The kept frame's framebuffer at the output's size: a colour texture and a stencil for turned
  // clips. False (once logged) when this context cannot make one complete.
  bool ensureKept(int w, int h, GLint target) {
    if (keptFailed) return false;
    if (kept && keptW == w && keptH == h) return true;
    // A changed size loses the picture as well: keptValid falls here, and the next frame is drawn
    // whole.
    deleteKept();
    // The quad that shows it must name every texel: a fragment shader whose best float cannot
    // (a 16-bit float past 1024 texels) would show neighbours' pixels, so such a GPU draws whole.
    GLint range[2] = {}, bits = 0;
    glGetShaderPrecisionFormat(GL_FRAGMENT_SHADER, GL_HIGH_FLOAT, range, &bits);
    // A fragment shader without high precision reports zero bits for it, and kShowFragmentShader
    // then falls back to mediump, so that is the precision to judge.
    if (bits <= 0) glGetShaderPrecisionFormat(GL_FRAGMENT_SHADER, GL_MEDIUM_FLOAT, range, &bits);
    // Texture coordinates up to 1 are spaced at most 1/2^bits apart, and this asks for half a
    // texel or finer. With 10 bits, 1024 steps serve a longest side of 512; a side of 2400 needs
    // 4800 steps, so at least 13 bits. From 30 bits on the answer is yes without the shift, which
    // keeps it inside a 32-bit long.
    if (bits < 30 && (1L << bits) < 2L * std::max(w, h)) {
      keptFailed = true;
      engine::log("render: the fragment shader's floats (%d bits) cannot name %dx%d texels, whole frames on the output",
                  int(bits), w, h);
      return false;
    }
    if (!showProgram) {
      showProgram = link(kShowVertexShader, kShowFragmentShader);
      if (!showProgram) {
        keptFailed = true;
        engine::log("render: no kept frame (its shader), whole frames on the output");
        return false;
      }
      showPos = glGetAttribLocation(showProgram, "a_pos");
      showUv = glGetAttribLocation(showProgram, "a_uv");
      showTex = glGetUniformLocation(showProgram, "u_tex");
    }
    glGenTextures(1, &keptColor);
    glBindTexture(GL_TEXTURE_2D, keptColor);
    // A coordinate slightly off a texel's centre still reads that texel alone; linear filtering
    // would mix in its neighbours.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    // The texture's contents are undefined until a frame is drawn into it, which is why keptValid
    // stays false here.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glGenFramebuffers(1, &kept);
    glBindFramebuffer(GL_FRAMEBUFFER, kept);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, keptColor, 0);
    glGenRenderbuffers(1, &keptStencil);
    glBindRenderbuffer(GL_RENDERBUFFER, keptStencil);
    // A stencil alone (a byte a pixel) where the driver takes one; else depth and stencil together,
    // which nearly every phone's GL offers.
    glRenderbufferStorage(GL_RENDERBUFFER, GL_STENCIL_INDEX8, w, h);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_STENCIL_ATTACHMENT, GL_RENDERBUFFER, keptStencil);
    bool complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    const char* exts = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
    if (!complete && exts && std::strstr(exts, "GL_OES_packed_depth_stencil")) {
      // The same renderbuffer gets new storage in place of the stencil-only one, and is attached
      // at both points because it now holds both kinds of data.
      glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8_OES, w, h);
      glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, keptStencil);
      glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_STENCIL_ATTACHMENT, GL_RENDERBUFFER, keptStencil);
      complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    }
    glBindRenderbuffer(GL_RENDERBUFFER, 0);
    // The caller's framebuffer is bound again on success and failure alike: after a failure
    // frame() goes straight on to draw the whole frame into it.
    glBindFramebuffer(GL_FRAMEBUFFER, GLuint(target));
    if (!complete) {
      deleteKept();
      keptFailed = true;
      engine::log("render: no complete framebuffer for the kept frame, whole frames on the output");
      return false;
    }
    // Recorded only once the framebuffer is complete, so the early return above never accepts a
    // half-made one.
    keptW = w, keptH = h;
    return true;
  }

  // The open batch was gathered under the old limit and has to be drawn before it changes. A null
  // pointer lifts the limit.
  void setLimit(const IRect* r) {
    flush();
    limited = r != nullptr;
    if (r) limit = *r;
    clipDirty = true;
  }

  bool ensureObjects() {
    // Checked on every frame. After a failed link program is still zero, so the next frame tries
    // again.
    if (program) return true;
    program = link(kVertexShader, kFragmentShader);
    if (!program) return false;
    aPos = glGetAttribLocation(program, "a_pos");
    aColor = glGetAttribLocation(program, "a_color");
    aUv = glGetAttribLocation(program, "a_uv");
    uSize = glGetUniformLocation(program, "u_size");
    uTex = glGetUniformLocation(program, "u_tex");
    glGenBuffers(1, &vbo);
    glGenBuffers(1, &ibo);
    const uint8_t px[4] = {255, 255, 255, 255};
    // Bound in place of a texture for batches that have none, and for the quad that marks turned
    // clips.
    white = upload(px, 1, 1);
    *live = true;
    return true;
  }

  // Expects w * h * 4 bytes without gaps between rows. It leaves the new texture bound, which does
  // not disturb an open batch because flush() binds its own.
  static GLuint upload(const uint8_t* rgba, int w, int h) {
    GLuint t = 0;
    glGenTextures(1, &t);
    glBindTexture(GL_TEXTURE_2D, t);
    // Any size: no mipmaps and clamped edges, which GL ES 2 allows for every texture.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    // Rows are read without padding whatever alignment was set before: at 8, a row 3 pixels wide
    // would be taken as 16 bytes instead of 12.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    return t;
  }

  void frame(engine::Node* root) {
    const int w = viewport.outputWidth(), h = viewport.outputHeight();
    if (!ensureObjects()) return;
    GLint target = 0;
    // The output is whatever the caller has bound, not necessarily framebuffer 0. It has to be
    // read before ensureKept() binds another.
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &target);
    damage.clear();
    // Drawing every frame (engine/Redraw.h's way out) draws them whole, as before damage.
    if (!damageOn || engine::drawEveryFrame() || w <= 0 || h <= 0 || !ensureKept(w, h, target)) {
      // This way neither records the frame nor touches the kept one, so the next frame with damage
      // starts whole.
      keptValid = false;
      route.to = this;
      begin(w, h);
      glClear(GL_COLOR_BUFFER_BIT | (stencilAvailable ? GL_STENCIL_BUFFER_BIT : 0));
      if (w > 0 && h > 0) {
        painter.paint(root, viewport);
        flush();
        damage.push_back({0, 0, w, h});
      }
      end();
      return;
    }
    list.restart(w, h);
    route.to = &list;
    // The whole tree is walked even when little has changed; the saving is in what is replayed,
    // not in the walk.
    painter.paint(root, viewport);
    route.to = this;

    // Bound before begin(), which asks the bound framebuffer for its stencil bits.
    glBindFramebuffer(GL_FRAMEBUFFER, kept);
    begin(w, h);
    if (keptValid && std::memcmp(keptClear, clear, sizeof clear) == 0) {
      // Equal recordings can give no rectangles at all. The loop then draws nothing, but show()
      // still fills the output, which may have lost its picture.
      list.damageSince(last, damage);
    } else {
      damage.push_back({0, 0, w, h});
    }
    // A whole kept frame is the same replay cut to the whole output, so the scissor is on in every
    // frame drawn here, and GL promises that its rectangle changes no fragment's value.
    for (const IRect& d : damage) {
      // The region's pixels start from the clear colour, as a whole frame's do.
      glEnable(GL_SCISSOR_TEST);
      // Rectangles count y from the top and GL from the bottom: with h = 100, y = 10 and a height
      // of 20, the scissor starts at 100 - 30 = 70.
      glScissor(d.x, h - (d.y + d.h), d.w, d.h);
      glClear(GL_COLOR_BUFFER_BIT | (stencilAvailable ? GL_STENCIL_BUFFER_BIT : 0));
      // The scissor was just set past applyClip(), so it has to work out its state again for the
      // first batch.
      clipDirty = true;
      list.replay(&d);
      // The region's last batch must be drawn before the next region moves the scissor and clears.
      flush();
    }
    end();
    keptValid = true;
    std::memcpy(keptClear, clear, sizeof clear);
    // The recording just drawn becomes the one to compare with, and the older one is there for the
    // next restart().
    list.swap(last);
    show(GLuint(target), w, h);
  }

  // The kept frame drawn over the whole output in one quad.
  void show(GLuint target, int w, int h) {
    glBindFramebuffer(GL_FRAMEBUFFER, target);
    glViewport(0, 0, w, h);
    // Blending off copies the frame's alpha as it is instead of mixing the frame with what the
    // output held before.
    glDisable(GL_BLEND);
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_STENCIL_TEST);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glUseProgram(showProgram);
    glUniform1i(showTex, 0);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, keptColor);
    // Each corner is x, y, u, v. Bottom-left maps to (0, 0) and nothing is flipped, because the
    // kept texture was rendered by GL and already has its bottom row first.
    const float q[16] = {-1, -1, 0, 0, 1, -1, 1, 0, 1, 1, 1, 1, -1, 1, 0, 1};
    const uint16_t idx[6] = {0, 1, 2, 0, 2, 3};
    glBindBuffer(GL_ARRAY_BUFFER, vbo);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, ibo);
    glBufferData(GL_ARRAY_BUFFER, sizeof q, q, GL_STREAM_DRAW);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, sizeof idx, idx, GL_STREAM_DRAW);
    glEnableVertexAttribArray(showPos);
    glEnableVertexAttribArray(showUv);
    glVertexAttribPointer(showPos, 2, GL_FLOAT, GL_FALSE, 4 * sizeof(float), nullptr);
    glVertexAttribPointer(showUv, 2, GL_FLOAT, GL_FALSE, 4 * sizeof(float), reinterpret_cast<void*>(2 * sizeof(float)));
    glDrawElements(GL_TRIANGLES, 6, GL_UNSIGNED_SHORT, nullptr);
    glDisableVertexAttribArray(showPos);
    glDisableVertexAttribArray(showUv);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
  }

  // The drawing state of a frame into the framebuffer bound now.
  void begin(int w, int h) {
    GLint stencilBits = 0;
    glGetIntegerv(GL_STENCIL_BITS, &stencilBits);
    stencilAvailable = stencilBits > 0;
    glViewport(0, 0, w, h);
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_STENCIL_TEST);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    // glClear obeys the colour and stencil masks and the scissor, so all of them are reset here
    // before the caller clears.
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glStencilMask(0xff);
    glClearColor(clear[0], clear[1], clear[2], clear[3]);
    glClearStencil(0);
    // With an empty output the caller only clears; no program or buffers are needed.
    if (w <= 0 || h <= 0) return;

    glUseProgram(program);
    glUniform2f(uSize, static_cast<float>(w), static_cast<float>(h));
    glUniform1i(uTex, 0);
    glActiveTexture(GL_TEXTURE0);
    glBindBuffer(GL_ARRAY_BUFFER, vbo);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, ibo);
    glEnableVertexAttribArray(aPos);
    glEnableVertexAttribArray(aColor);
    glEnableVertexAttribArray(aUv);
    // Alpha has its own factors so that an opaque target stays opaque: a source alpha of 0.5 over
    // 1 gives 0.5 + 1 * 0.5 = 1, where the colour factors would give 0.25 + 0.5 = 0.75.
    glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    // Clip state left from the previous frame must not cut this one, and clipDirty makes the first
    // batch set GL up from scratch.
    clipped = false;
    limited = false;
    clipDirty = true;
    batchTexture = 0;
  }

  void end() {
    glDisableVertexAttribArray(aPos);
    glDisableVertexAttribArray(aColor);
    glDisableVertexAttribArray(aUv);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    glDisable(GL_BLEND);
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_STENCIL_TEST);
  }

  void flush() {
    if (indices.empty()) return;
    // Has to come first: for a turned clip it draws a quad through the same buffers, attribute
    // pointers and texture unit that are filled below.
    applyClip();
    if (batchBlend == Blend::None) glDisable(GL_BLEND);
    else glEnable(GL_BLEND);
    glBindTexture(GL_TEXTURE_2D, batchTexture ? batchTexture : white);
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(vertices.size() * sizeof(GlVertex)), vertices.data(),
                 GL_STREAM_DRAW);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(indices.size() * sizeof(uint16_t)), indices.data(),
                 GL_STREAM_DRAW);
    glVertexAttribPointer(aPos, 2, GL_FLOAT, GL_FALSE, sizeof(GlVertex), reinterpret_cast<void*>(offsetof(GlVertex, x)));
    glVertexAttribPointer(aColor, 4, GL_UNSIGNED_BYTE, GL_TRUE, sizeof(GlVertex),
                          reinterpret_cast<void*>(offsetof(GlVertex, r)));
    glVertexAttribPointer(aUv, 2, GL_FLOAT, GL_FALSE, sizeof(GlVertex), reinterpret_cast<void*>(offsetof(GlVertex, u)));
    glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(indices.size()), GL_UNSIGNED_SHORT, nullptr);
    vertices.clear();
    indices.clear();
  }

  // Starts a batch for this texture and blend mode unless the open one is for them.
  void use(GLuint tex, Blend blend, size_t moreVertices) {
    // Indices are offsets into the batch, so it may hold at most 65535 vertices. With quads alone
    // that is 16383 of them, 65532 vertices; the next would make 65536, so the batch is drawn
    // first.
    if (tex != batchTexture || blend != batchBlend || vertices.size() + moreVertices > 65535) flush();
    batchTexture = tex;
    batchBlend = blend;
  }

  void applyClip() {
    if (!clipDirty) return;
    clipDirty = false;
    const int h = viewport.outputHeight();
    if (!clipped && !limited) {
      glDisable(GL_SCISSOR_TEST);
      glDisable(GL_STENCIL_TEST);
      return;
    }
    // The scissor cuts every fragment exactly: a region drawn again under it gets the pixels of
    // the whole frame.
    IRect s = clipped ? clip.bounds : limit;
    if (clipped && limited) s = intersect(s, limit);
    glEnable(GL_SCISSOR_TEST);
    // Rectangles that do not meet may leave a negative size. GL rejects one with an error and
    // keeps the old scissor, whereas zero cuts everything away.
    glScissor(s.x, h - (s.y + s.h), std::max(s.w, 0), std::max(s.h, 0));
    if (!clipped) {
      glDisable(GL_STENCIL_TEST);
      return;
    }
    // The bounds describe an upright clip completely. A turned one without a stencil buffer is cut
    // to its bounding rectangle only.
    if (clip.upright || !stencilAvailable) {
      glDisable(GL_STENCIL_TEST);
      return;
    }
    // A turned clip: its quad marks the stencil, and only marked pixels are drawn.
    glClear(GL_STENCIL_BUFFER_BIT);
    glEnable(GL_STENCIL_TEST);
    // Every pixel of the quad writes 1, whatever the stencil held. The clear above reached only
    // inside the scissor, but so does all drawing under this clip, so older marks outside do no
    // harm.
    glStencilFunc(GL_ALWAYS, 1, 0xff);
    glStencilOp(GL_REPLACE, GL_REPLACE, GL_REPLACE);
    // The quad should leave its mark in the stencil alone, not in the picture.
    glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
    GlVertex q[4];
    for (int i = 0; i < 4; ++i) q[i] = {clip.corners[i].x, clip.corners[i].y, 255, 255, 255, 255, 0, 0};
    const uint16_t idx[6] = {0, 1, 2, 0, 2, 3};
    glBindTexture(GL_TEXTURE_2D, white);
    glBufferData(GL_ARRAY_BUFFER, sizeof q, q, GL_STREAM_DRAW);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, sizeof idx, idx, GL_STREAM_DRAW);
    glVertexAttribPointer(aPos, 2, GL_FLOAT, GL_FALSE, sizeof(GlVertex), reinterpret_cast<void*>(offsetof(GlVertex, x)));
    glVertexAttribPointer(aColor, 4, GL_UNSIGNED_BYTE, GL_TRUE, sizeof(GlVertex),
                          reinterpret_cast<void*>(offsetof(GlVertex, r)));
    glVertexAttribPointer(aUv, 2, GL_FLOAT, GL_FALSE, sizeof(GlVertex), reinterpret_cast<void*>(offsetof(GlVertex, u)));
    glDrawElements(GL_TRIANGLES, 6, GL_UNSIGNED_SHORT, nullptr);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    // Drawing passes where the mark is 1 and leaves it in place, so further batches under the same
    // clip need no new marking.
    glStencilFunc(GL_EQUAL, 1, 0xff);
    glStencilOp(GL_KEEP, GL_KEEP, GL_KEEP);
  }

  // The caller runs use() with 4 vertices first, so the indices fit. In a batch that already holds
  // 8 vertices, the two triangles are 8, 9, 10 and 8, 10, 11.
  void quad(float x0, float y0, float x1, float y1, Rgba c, float u0, float v0, float u1, float v1) {
    const auto base = static_cast<uint16_t>(vertices.size());
    vertices.push_back({x0, y0, c.r, c.g, c.b, c.a, u0, v0});
    vertices.push_back({x1, y0, c.r, c.g, c.b, c.a, u1, v0});
    vertices.push_back({x1, y1, c.r, c.g, c.b, c.a, u1, v1});
    vertices.push_back({x0, y1, c.r, c.g, c.b, c.a, u0, v1});
    for (uint16_t k : {0, 1, 2, 0, 2, 3}) indices.push_back(static_cast<uint16_t>(base + k));
  }

  // ---- Backend ----

  std::unique_ptr<Texture> makeTexture(const Bitmap& b) override {
    // The flag is false until ensureObjects() has succeeded, so nothing is uploaded before there
    // is a context to own it. Callers must be ready for null here and for an oversized image.
    if (b.w <= 0 || b.h <= 0 || !*live) return nullptr;
    GLint maxSide = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSide);
    if (b.w > maxSide || b.h > maxSide) {
      engine::log("render: a %dx%d image is larger than GL's %d", b.w, b.h, maxSide);
      return nullptr;
    }
    const GLuint t = upload(b.rgba.data(), b.w, b.h);
    return std::make_unique<GlTexture>(t, b.w, b.h, live);
  }

  // An equal clip keeps the batch open. Corners are compared only for turned clips, as upright
  // ones are cut by their bounds. A different clip flushes before it is stored, since applyClip()
  // reads it when the batch is drawn.
  void setClip(const Clip* c) override {
    const bool same = c ? clipped && std::memcmp(&c->bounds, &clip.bounds, sizeof clip.bounds) == 0 &&
                              c->upright == clip.upright &&
                              (c->upright || std::memcmp(c->corners, clip.corners, sizeof clip.corners) == 0)
                        : !clipped;
    if (same) return;
    flush();
    clipped = c != nullptr;
    if (c) clip = *c;
    clipDirty = true;
  }

  // Fills and copies land on whole pixels, each edge cut towards zero, as the software frame's
  // do: the two then agree to the pixel, and images drawn 1:1 stay sharp.
  static float whole(float v) { return std::trunc(v); }

  void fill(const FRect& r, Rgba c, Blend blend) override {
    // Written as a negated test so that a NaN size is refused too.
    if (!(r.w > 0 && r.h > 0)) return;
    use(0, blend, 4);
    const float x = whole(r.x), y = whole(r.y);
    // Position and size are cut separately, and a thin fill keeps at least one pixel: x = 10.7
    // with a width of 0.4 covers 10 to 11.
    const float w = std::max(whole(r.w), 1.0f), h = std::max(whole(r.h), 1.0f);
    quad(x, y, x + w, y + h, c, 0, 0, 1, 1);
  }

  void spans(const IRect* rects, int n, Rgba c, Blend blend) override {
    for (int i = 0; i < n; ++i) {
      // Called for every rectangle, because a long list can fill the batch partway through.
      use(0, blend, 4);
      const IRect& r = rects[i];
      quad(float(r.x), float(r.y), float(r.x + r.w), float(r.y + r.h), c, 0, 0, 1, 1);
    }
  }

  void copy(Texture* tex, const IRect& src, const FRect& dst, bool flipX, bool flipY, Rgba tint) override {
    if (!tex || src.w <= 0 || src.h <= 0) return;
    const float x = whole(dst.x), y = whole(dst.y), w = whole(dst.w), h = whole(dst.h);
    // Unlike fill(), an image less than a pixel wide or high after the cut is not drawn.
    if (w <= 0 || h <= 0) return;
    // The cast relies on the texture having come from this backend's makeTexture().
    use(static_cast<GlTexture*>(tex)->name(), Blend::Over, 4);
    const float tw = float(tex->width()), th = float(tex->height());
    // A source from 32 to 48 in a texture 64 wide gives u from 0.5 to 0.75; a flip swaps the two
    // ends and leaves the target rectangle alone.
    float u0 = src.x / tw, u1 = (src.x + src.w) / tw, v0 = src.y / th, v1 = (src.y + src.h) / th;
    if (flipX) std::swap(u0, u1);
    if (flipY) std::swap(v0, v1);
    quad(x, y, x + w, y + h, tint, u0, v0, u1, v1);
  }

  void triangles(Texture* tex, const Vertex* v, int nv, const int* idx, int ni) override {
    // More vertices than 16-bit indices can reach are refused whole, as one call is never split
    // across batches.
    if (nv <= 0 || ni <= 0 || nv > 65535) return;
    use(tex ? static_cast<GlTexture*>(tex)->name() : 0, Blend::Over, size_t(nv));
    const auto base = static_cast<uint16_t>(vertices.size());
    for (int i = 0; i < nv; ++i) {
      vertices.push_back({v[i].position.x, v[i].position.y, v[i].color.r, v[i].color.g, v[i].color.b, v[i].color.a,
                          v[i].uv.x, v[i].uv.y});
    }
    for (int i = 0; i < ni; ++i) {
      if (idx[i] >= 0 && idx[i] < nv) indices.push_back(static_cast<uint16_t>(base + idx[i]));
    }
    // Batches are drawn as plain triangles, so a leftover of one or two indices would shift
    // everything appended later: 7 are cut to 6.
    indices.resize(indices.size() - indices.size() % 3);
  }
};

GlesRenderer::GlesRenderer() : impl_(std::make_unique<Impl>()) {}

// Defined here because unique_ptr needs the complete Impl to delete it, and the header only
// declares it.
GlesRenderer::~GlesRenderer() = default;

void GlesRenderer::contextLost() { impl_->forget(); }

// Takes effect at the next render(). Dropping keptValid makes that frame whole even if damage was
// already on.
void GlesRenderer::setDamage(bool on) {
  impl_->damageOn = on;
  impl_->keptValid = false;
}

// The reference is to the live list, which the next render() rewrites; copy it to keep it.
const std::vector<IRect>& GlesRenderer::lastDamage() const { return impl_->damage; }

Viewport& GlesRenderer::viewport() { return impl_->viewport; }

void GlesRenderer::render(engine::Node* root) { impl_->frame(root); }

void GlesRenderer::renderRunningScene() { render(engine::Director::getInstance()->getRunningScene()); }

std::vector<uint8_t> GlesRenderer::readPixels() const {
  const int w = impl_->viewport.outputWidth(), h = impl_->viewport.outputHeight();
  std::vector<uint8_t> px(size_t(w) * h * 4);
  if (px.empty()) return px;
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
  // GL's rows start at the bottom.
  std::vector<uint8_t> row(size_t(w) * 4);
  // Rows are swapped in pairs from the outside in. With h = 5, rows 0 and 4 and rows 1 and 3
  // change places, and row 2 stays.
  for (int y = 0; y < h / 2; ++y) {
    uint8_t* a = px.data() + size_t(y) * w * 4;
    uint8_t* b = px.data() + size_t(h - 1 - y) * w * 4;
    std::memcpy(row.data(), a, row.size());
    std::memcpy(a, b, row.size());
    std::memcpy(b, row.data(), row.size());
  }
  return px;
}

void GlesRenderer::setPlaceholders(bool on) { impl_->painter.setPlaceholders(on); }

const std::vector<std::string>& GlesRenderer::missingImages() const { return impl_->painter.missingImages(); }

// Only stores the colour as fractions of 1; the next frame notices that it differs from keptClear
// and draws everything again.
void GlesRenderer::setClearColor(uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
  impl_->clear[0] = r / 255.0f, impl_->clear[1] = g / 255.0f, impl_->clear[2] = b / 255.0f, impl_->clear[3] = a / 255.0f;
}

void GlesRenderer::setFallbackFont(const std::string& path) { impl_->painter.setFallbackFont(path); }

}  // namespace render
