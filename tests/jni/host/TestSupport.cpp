// libridedeck_testsupport.so: what the Java program playing the Android host needs beside
// libridedeck.so and that a desktop JVM does not have. Natives of org.ridedeck.hosttest.TestSupport:
//  - a virtual vehicle per device name, fed the bytes the host's SendMessage gets, giving back the
//    replies the radio would deliver, and the frames it received from the app;
//  - an EGL pbuffer with a GL ES 2 context current on the calling thread (the GLSurfaceView's
//    part), on Mesa's surfaceless platform, and its pixels;
//  - the design-surface centre of a node of a scene file, so taps aim where the scene puts a button.
// This library has its own copy of the engine, apart from the one inside libridedeck.so: it only
// builds vehicles and reads scene files; it never touches the app's state.
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES2/gl2.h>
#include <jni.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/Node.h"
#include "engine/Ref.h"
#include "engine/SceneLoader.h"
#include "engine/platform/FileUtils.h"
#include "hosts/jni/JniStrings.h"
#include "sim/VirtualVehicle.h"

namespace {

sim::VirtualVehicle* vehicleOf(jlong handle) { return reinterpret_cast<sim::VirtualVehicle*>(handle); }

struct GlSurface {
  EGLDisplay display = EGL_NO_DISPLAY;
  EGLSurface surface = EGL_NO_SURFACE;
  EGLContext context = EGL_NO_CONTEXT;
};
GlSurface gSurface;  // one surface at a time, on the host's GL thread

EGLDisplay surfacelessDisplay() {
  auto getPlatformDisplay =
      reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
  EGLDisplay d = EGL_NO_DISPLAY;
  if (getPlatformDisplay) d = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
  if (d == EGL_NO_DISPLAY) d = eglGetDisplay(EGL_DEFAULT_DISPLAY);
  return d;
}

jbyteArray byteArray(JNIEnv* env, const uint8_t* bytes, size_t n) {
  jbyteArray a = env->NewByteArray(static_cast<jsize>(n));
  if (a && n > 0) env->SetByteArrayRegion(a, 0, static_cast<jsize>(n), reinterpret_cast<const jbyte*>(bytes));
  return a;
}

}  // namespace

extern "C" {

JNIEXPORT jlong JNICALL Java_org_ridedeck_hosttest_TestSupport_newVehicle(JNIEnv* env, jclass, jstring name) {
  // Lives as long as the process, like the vehicle in range of a phone.
  return reinterpret_cast<jlong>(new sim::VirtualVehicle(jniutil::toUtf8(env, name)));
}

JNIEXPORT void JNICALL Java_org_ridedeck_hosttest_TestSupport_setVehicleRegister(JNIEnv*, jclass, jlong v,
                                                                                 jint address, jint value) {
  vehicleOf(v)->setMainReg(address, static_cast<int16_t>(value));
}

JNIEXPORT jobjectArray JNICALL Java_org_ridedeck_hosttest_TestSupport_vehicleReceive(JNIEnv* env, jclass, jlong v,
                                                                                     jbyteArray data, jint n) {
  sim::VirtualVehicle* vehicle = vehicleOf(v);
  if (data && n > 0 && n <= env->GetArrayLength(data)) {
    std::vector<uint8_t> bytes(static_cast<size_t>(n));
    env->GetByteArrayRegion(data, 0, n, reinterpret_cast<jbyte*>(bytes.data()));
    vehicle->receive(bytes.data(), n);
  }
  vehicle->poll();
  const std::vector<std::vector<uint8_t>> replies = vehicle->takeOutgoing();
  jclass bytesClass = env->FindClass("[B");
  jobjectArray out = env->NewObjectArray(static_cast<jsize>(replies.size()), bytesClass, nullptr);
  for (size_t i = 0; i < replies.size(); ++i) {
    jbyteArray r = byteArray(env, replies[i].data(), replies[i].size());
    env->SetObjectArrayElement(out, static_cast<jsize>(i), r);
    env->DeleteLocalRef(r);
  }
  env->DeleteLocalRef(bytesClass);
  return out;
}

// The frames the vehicle received from the app since the last call, unmasked, as "55 AA 03 ...".
JNIEXPORT jobjectArray JNICALL Java_org_ridedeck_hosttest_TestSupport_vehicleFramesFromApp(JNIEnv* env, jclass,
                                                                                           jlong v) {
  std::vector<std::string> frames;
  for (const sim::FrameEvent& e : vehicleOf(v)->takeFrameEvents()) {
    if (!e.fromApp || !e.valid) continue;
    std::string hex;
    for (uint8_t b : e.bytes) {
      char two[4];
      std::snprintf(two, sizeof two, hex.empty() ? "%02X" : " %02X", b);
      hex += two;
    }
    frames.push_back(hex);
  }
  jclass stringClass = env->FindClass("java/lang/String");
  jobjectArray out = env->NewObjectArray(static_cast<jsize>(frames.size()), stringClass, nullptr);
  for (size_t i = 0; i < frames.size(); ++i) {
    jstring s = env->NewStringUTF(frames[i].c_str());  // ASCII only
    env->SetObjectArrayElement(out, static_cast<jsize>(i), s);
    env->DeleteLocalRef(s);
  }
  env->DeleteLocalRef(stringClass);
  return out;
}

// A window surface's stand-in: 8/8/8/8 colour, depth 24, stencil 8, GL ES 2, current here.
JNIEXPORT jboolean JNICALL Java_org_ridedeck_hosttest_TestSupport_makeGlSurface(JNIEnv*, jclass, jint w, jint h) {
  if (gSurface.context != EGL_NO_CONTEXT) return JNI_FALSE;  // lose the old one first
  EGLDisplay d = surfacelessDisplay();
  if (d == EGL_NO_DISPLAY || !eglInitialize(d, nullptr, nullptr)) {
    std::fprintf(stderr, "test support: no EGL display (0x%x)\n", eglGetError());
    return JNI_FALSE;
  }
  eglBindAPI(EGL_OPENGL_ES_API);
  const EGLint configAttribs[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_ES2_BIT,
                                  EGL_RED_SIZE, 8, EGL_GREEN_SIZE, 8, EGL_BLUE_SIZE, 8, EGL_ALPHA_SIZE, 8,
                                  EGL_DEPTH_SIZE, 24, EGL_STENCIL_SIZE, 8, EGL_NONE};
  EGLConfig config = nullptr;
  EGLint count = 0;
  if (!eglChooseConfig(d, configAttribs, &config, 1, &count) || count < 1) {
    std::fprintf(stderr, "test support: no EGL config 8/8/8/8/24/8 (0x%x)\n", eglGetError());
    return JNI_FALSE;
  }
  const EGLint surfaceAttribs[] = {EGL_WIDTH, w, EGL_HEIGHT, h, EGL_NONE};
  EGLSurface s = eglCreatePbufferSurface(d, config, surfaceAttribs);
  const EGLint contextAttribs[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
  EGLContext c = s == EGL_NO_SURFACE ? EGL_NO_CONTEXT : eglCreateContext(d, config, EGL_NO_CONTEXT, contextAttribs);
  if (c == EGL_NO_CONTEXT || !eglMakeCurrent(d, s, s, c)) {
    std::fprintf(stderr, "test support: no GL ES 2 context on a pbuffer (0x%x)\n", eglGetError());
    if (c != EGL_NO_CONTEXT) eglDestroyContext(d, c);
    if (s != EGL_NO_SURFACE) eglDestroySurface(d, s);
    return JNI_FALSE;
  }
  gSurface = {d, s, c};
  return JNI_TRUE;
}

// The surface and its context go, as when the phone's activity is paused.
JNIEXPORT void JNICALL Java_org_ridedeck_hosttest_TestSupport_loseGlSurface(JNIEnv*, jclass) {
  if (gSurface.context == EGL_NO_CONTEXT) return;
  eglMakeCurrent(gSurface.display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  eglDestroyContext(gSurface.display, gSurface.context);
  eglDestroySurface(gSurface.display, gSurface.surface);
  gSurface = {};
}

// RGBA, top row first.
JNIEXPORT jbyteArray JNICALL Java_org_ridedeck_hosttest_TestSupport_readPixels(JNIEnv* env, jclass, jint w, jint h) {
  if (w <= 0 || h <= 0 || gSurface.context == EGL_NO_CONTEXT) return byteArray(env, nullptr, 0);
  const size_t row = static_cast<size_t>(w) * 4;
  std::vector<uint8_t> gl(row * static_cast<size_t>(h));
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, gl.data());
  std::vector<uint8_t> top(gl.size());
  for (int y = 0; y < h; ++y)
    std::copy_n(gl.data() + static_cast<size_t>(h - 1 - y) * row, row, top.data() + static_cast<size_t>(y) * row);
  return byteArray(env, top.data(), top.size());
}

// {x, y} of the centre of the node at nodePath (from the scene root), in design units; empty
// when the scene or the node is missing.
JNIEXPORT jfloatArray JNICALL Java_org_ridedeck_hosttest_TestSupport_designCentre(JNIEnv* env, jclass,
                                                                                  jstring resourceDir,
                                                                                  jstring sceneFile,
                                                                                  jstring nodePath) {
  engine::FileUtils::getInstance()->setSearchPaths({jniutil::toUtf8(env, resourceDir)});
  engine::Node* root = engine::SceneLoader::getInstance()->load(jniutil::toUtf8(env, sceneFile));
  jfloatArray out = env->NewFloatArray(0);
  if (!root) return out;
  root->retain();
  if (engine::Node* node = root->getChildByPath(jniutil::toUtf8(env, nodePath))) {
    const engine::Size size = node->getContentSize();
    const engine::Vec2 centre = node->convertToWorldSpace({size.width / 2, size.height / 2});
    const jfloat xy[2] = {centre.x, centre.y};
    env->DeleteLocalRef(out);
    out = env->NewFloatArray(2);
    env->SetFloatArrayRegion(out, 0, 2, xy);
  }
  root->release();
  engine::AutoreleasePool::drain();
  return out;
}

}  // extern "C"
