// The entry points of libridedeck.so: JNI_OnLoad and the natives the Android host calls. Each
// native converts its arguments and hands them to the one HostSession; all behaviour lives there
// (HostSession.h), so what the phone runs is what the tests run. The Java side of every native
// is hosts/android/java/org/ridedeck/app/RideDeckNative.java; docs/android.md is the contract.
//
// Natives called before JNI_OnLoad has finished its work find no session and do nothing.
#include <jni.h>

#include <atomic>
#include <memory>
#include <string>

#include "app/AppConfig.h"
#include "engine/Log.h"
#include "hosts/android/GlesSurface.h"
#include "hosts/android/HostSession.h"
#include "hosts/android/PlatformLog.h"
#include "hosts/jni/JniHostBridge.h"
#include "hosts/jni/JniStrings.h"
#include "link/HostBridge.h"


namespace {

// The build may name another default class (CMake: RD_ANDROID_ACTIVITY_CLASS).
#ifdef RD_ACTIVITY_CLASS
constexpr const char* kBuiltInActivityClass = RD_ACTIVITY_CLASS;
#else
constexpr const char* kBuiltInActivityClass = JniHostBridge::kDefaultActivityClass;
#endif

// The Java system property that names the host activity's class when it is not the default one.
constexpr const char* kActivityClassProperty = "ridedeck.activityClass";

JavaVM* gVm = nullptr;
std::atomic<androidhost::HostSession*> gSession{nullptr};

androidhost::HostSession* session() { return gSession.load(std::memory_order_acquire); }

// The activity's class path from the system property, in the slashed JNI form; the default when
// the property is unset or empty.
std::string activityClass(JNIEnv* env) {
  std::string path = kBuiltInActivityClass;
  jclass system = env->FindClass("java/lang/System");
  jmethodID getProperty =
      system ? env->GetStaticMethodID(system, "getProperty", "(Ljava/lang/String;)Ljava/lang/String;") : nullptr;
  if (getProperty) {
    jstring key = env->NewStringUTF(kActivityClassProperty);
    auto value = static_cast<jstring>(env->CallStaticObjectMethod(system, getProperty, key));
    if (env->ExceptionCheck()) {
      env->ExceptionClear();
      value = nullptr;
    }
    const std::string named = jniutil::toUtf8(env, value);
    if (!named.empty()) path = named;
    if (value) env->DeleteLocalRef(value);
    env->DeleteLocalRef(key);
  } else {
    env->ExceptionClear();
  }
  if (system) env->DeleteLocalRef(system);
  for (char& c : path) {
    if (c == '.') c = '/';
  }
  return path;
}

void touch(androidhost::TouchPhase phase, jint id, jfloat x, jfloat y) {
  if (androidhost::HostSession* s = session()) s->touch(phase, id, x, y);
}

}  // namespace

extern "C" {

JNIEXPORT jint JNICALL JNI_OnLoad(JavaVM* vm, void*) {
  JNIEnv* env = nullptr;
  if (vm->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_6) != JNI_OK) return JNI_ERR;
  if (session() != nullptr) return JNI_VERSION_1_6;  // loaded again by another class loader
  gVm = vm;
  androidhost::installPlatformLog();
  // This thread loads the library, so it sees the app's classes (threads attached later do not).
  // The bridge and the session live as long as the process: the link holds the bridge to its end.
  auto* bridge = new JniHostBridge(vm, activityClass(env));
  if (!bridge->hasActivityClass()) engine::log("host bridge: no activity class; every host call answers its default");
  setHostBridge(bridge);
  androidhost::routeAddressesToHost();
  gSession.store(new androidhost::HostSession([] { return std::make_unique<androidhost::GlesSurface>(); },
                                              [] { rdStartApplication(); }),
                 std::memory_order_release);
  engine::log("libridedeck loaded, host class %s", bridge->activityClass().c_str());
  return JNI_VERSION_1_6;
}

// ---- org.ridedeck.app.RideDeckNative ----

JNIEXPORT void JNICALL Java_org_ridedeck_app_RideDeckNative_nativeSetWritableDirectory(JNIEnv* env, jclass,
                                                                                       jstring dir) {
  if (androidhost::HostSession* s = session()) s->setWritableDirectory(jniutil::toUtf8(env, dir));
}

JNIEXPORT void JNICALL Java_org_ridedeck_app_RideDeckNative_nativeSetResourceDirectory(JNIEnv* env, jclass,
                                                                                       jstring dir) {
  if (androidhost::HostSession* s = session()) s->setResourceDirectory(jniutil::toUtf8(env, dir));
}

JNIEXPORT void JNICALL Java_org_ridedeck_app_RideDeckNative_nativeSetUpdateServer(JNIEnv* env, jclass,
                                                                                  jstring base) {
  if (androidhost::HostSession* s = session()) s->setUpdateServer(jniutil::toUtf8(env, base));
}

JNIEXPORT void JNICALL Java_org_ridedeck_app_RideDeckNative_nativeSetLocale(JNIEnv* env, jclass, jstring tag) {
  if (androidhost::HostSession* s = session()) s->setLocale(jniutil::toUtf8(env, tag));
}

JNIEXPORT jboolean JNICALL Java_org_ridedeck_app_RideDeckNative_nativeUseSteppedTime(JNIEnv*, jclass) {
  androidhost::HostSession* s = session();
  return s && s->useSteppedTime() ? JNI_TRUE : JNI_FALSE;
}

JNIEXPORT void JNICALL Java_org_ridedeck_app_RideDeckNative_nativeSurfaceCreated(JNIEnv*, jclass) {
  if (androidhost::HostSession* s = session()) s->surfaceCreated();
}

JNIEXPORT void JNICALL Java_org_ridedeck_app_RideDeckNative_nativeSurfaceChanged(JNIEnv*, jclass, jint width,
                                                                                 jint height) {
  if (androidhost::HostSession* s = session()) s->surfaceChanged(width, height);
}

JNIEXPORT jboolean JNICALL Java_org_ridedeck_app_RideDeckNative_nativeDrawFrame(JNIEnv*, jclass) {
  androidhost::HostSession* s = session();
  return !s || s->drawFrame() ? JNI_TRUE : JNI_FALSE;
}

JNIEXPORT void JNICALL Java_org_ridedeck_app_RideDeckNative_nativeTouchBegan(JNIEnv*, jclass, jint id, jfloat x,
                                                                             jfloat y) {
  touch(androidhost::TouchPhase::Began, id, x, y);
}

JNIEXPORT void JNICALL Java_org_ridedeck_app_RideDeckNative_nativeTouchMoved(JNIEnv*, jclass, jint id, jfloat x,
                                                                             jfloat y) {
  touch(androidhost::TouchPhase::Moved, id, x, y);
}

JNIEXPORT void JNICALL Java_org_ridedeck_app_RideDeckNative_nativeTouchEnded(JNIEnv*, jclass, jint id, jfloat x,
                                                                             jfloat y) {
  touch(androidhost::TouchPhase::Ended, id, x, y);
}

JNIEXPORT void JNICALL Java_org_ridedeck_app_RideDeckNative_nativeTouchCancelled(JNIEnv*, jclass, jint id,
                                                                                 jfloat x, jfloat y) {
  touch(androidhost::TouchPhase::Cancelled, id, x, y);
}

JNIEXPORT void JNICALL Java_org_ridedeck_app_RideDeckNative_nativeKeyDown(JNIEnv*, jclass, jint keyCode) {
  if (androidhost::HostSession* s = session()) s->key(true, keyCode);
}

JNIEXPORT void JNICALL Java_org_ridedeck_app_RideDeckNative_nativeKeyUp(JNIEnv*, jclass, jint keyCode) {
  if (androidhost::HostSession* s = session()) s->key(false, keyCode);
}

JNIEXPORT void JNICALL Java_org_ridedeck_app_RideDeckNative_nativePause(JNIEnv*, jclass) {
  if (androidhost::HostSession* s = session()) s->pause();
}

JNIEXPORT void JNICALL Java_org_ridedeck_app_RideDeckNative_nativeResume(JNIEnv*, jclass) {
  if (androidhost::HostSession* s = session()) s->resume();
}

// ---- render-when-dirty: the frame tick and the drawing apart (HostSession::stepFrame) ----

JNIEXPORT jint JNICALL Java_org_ridedeck_app_RideDeckNative_nativeStepFrame(JNIEnv*, jclass) {
  androidhost::HostSession* s = session();
  return s ? s->stepFrame() : androidhost::HostSession::kNoFrame;
}

JNIEXPORT jboolean JNICALL Java_org_ridedeck_app_RideDeckNative_nativeRenderFrame(JNIEnv*, jclass) {
  androidhost::HostSession* s = session();
  return !s || s->renderFrame() ? JNI_TRUE : JNI_FALSE;
}

// ---- the host activity's callbacks, at the default class path ----
// (JNI_OnLoad also registers them on the class the property names.)

JNIEXPORT void JNICALL Java_org_ridedeck_app_AppActivity_ReadMsg(JNIEnv* env, jclass cls, jbyteArray data) {
  if (session()) JniHostBridge::readMsgNative(env, cls, data);
}

JNIEXPORT void JNICALL Java_org_ridedeck_app_AppActivity_OnAccuracyChanged(JNIEnv* env, jclass cls, jint x,
                                                                           jint y) {
  if (session()) JniHostBridge::accuracyChangedNative(env, cls, x, y);
}

JNIEXPORT void JNICALL Java_org_ridedeck_app_AppActivity_TextEntered(JNIEnv* env, jclass cls, jstring text) {
  if (session()) JniHostBridge::textEnteredNative(env, cls, text);
}

}  // extern "C"
