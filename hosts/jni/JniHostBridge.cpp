#include "hosts/jni/JniHostBridge.h"

#include <algorithm>
#include <cstdarg>
#include <functional>
#include <utility>
#include <vector>

#include "engine/Log.h"
#include "engine/platform/MainQueue.h"
#include "hosts/jni/HostMethods.h"
#include "hosts/jni/JniStrings.h"

namespace {

// A thread we attached stays attached for its life (the frame thread calls many times a second),
// and is detached by this guard when it ends.
struct ThreadAttachment {
  // Stays null on a thread the VM already knew, so the destructor detaches only threads that were
  // attached here; detaching a thread that belongs to Java would break it.
  JavaVM* vm = nullptr;
  ~ThreadAttachment() {
    if (vm) vm->DetachCurrentThread();
  }
};
thread_local ThreadAttachment tAttachment;

// The NDK's jni.h takes the environment as JNIEnv**, the JDK's as void**: the first overload is
// chosen where it compiles, whichever header the build has.
template <typename Vm>
auto attachAsDaemon(Vm* vm, JNIEnv** env, JavaVMAttachArgs* args, int)
    -> decltype(vm->AttachCurrentThreadAsDaemon(env, args)) {
  return vm->AttachCurrentThreadAsDaemon(env, args);
}
template <typename Vm>
jint attachAsDaemon(Vm* vm, JNIEnv** env, JavaVMAttachArgs* args, long) {
  return vm->AttachCurrentThreadAsDaemon(reinterpret_cast<void**>(env), args);
}

JNIEnv* envForThisThread(JavaVM* vm) {
  if (!vm) return nullptr;
  JNIEnv* env = nullptr;
  jint rc = vm->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_6);
  if (rc == JNI_OK) return env;
  if (rc != JNI_EDETACHED) {
    engine::log("JNI GetEnv failed: %d", static_cast<int>(rc));
    return nullptr;
  }
  JavaVMAttachArgs args{JNI_VERSION_1_6, const_cast<char*>("RideDeck native"), nullptr};
  // As a daemon, so that a worker still attached never holds the VM open at exit.
  rc = attachAsDaemon(vm, &env, &args, 0);
  if (rc != JNI_OK) {
    engine::log("JNI AttachCurrentThread failed: %d", static_cast<int>(rc));
    return nullptr;
  }
  tAttachment.vm = vm;
  return env;
}

// Threads attached from native code have no Java frame to free their local references, so every
// operation runs inside its own local frame.
class LocalFrame {
 public:
  // PushLocalFrame answers 0 on success and leaves an OutOfMemoryError pending on failure, which
  // is cleared here so that the caller can simply test ok() and give up. The 16 is the number of
  // local references guaranteed to fit.
  explicit LocalFrame(JNIEnv* env) : _env(env), _ok(env->PushLocalFrame(16) == 0) {
    if (!_ok) env->ExceptionClear();
  }
  ~LocalFrame() {
    // Popping without a successful push would release a frame belonging to someone else. A local
    // reference made inside the frame is dead after this, so results must be converted to C++
    // values first.
    if (_ok) _env->PopLocalFrame(nullptr);
  }
  LocalFrame(const LocalFrame&) = delete;
  LocalFrame& operator=(const LocalFrame&) = delete;
  bool ok() const { return _ok; }

 private:
  JNIEnv* _env;
  bool _ok;
};

// Calls Java's toString, so no exception may be pending on entry. If toString itself throws, that
// second exception is dropped and the placeholder text is returned.
std::string describeThrowable(JNIEnv* env, jthrowable t) {
  jclass cls = env->GetObjectClass(t);
  jmethodID toString = env->GetMethodID(cls, "toString", "()Ljava/lang/String;");
  jobject text = toString ? env->CallObjectMethod(t, toString) : nullptr;
  if (env->ExceptionCheck()) {
    env->ExceptionClear();
    text = nullptr;
  }
  std::string out = "(no description)";
  if (text) {
    const char* chars = env->GetStringUTFChars(static_cast<jstring>(text), nullptr);
    if (chars) {
      out = chars;
      env->ReleaseStringUTFChars(static_cast<jstring>(text), chars);
    } else {
      env->ExceptionClear();
    }
    env->DeleteLocalRef(text);
  }
  env->DeleteLocalRef(cls);
  return out;
}

// Logs and clears a pending Java exception; true when there was one. Nothing thrown by the host
// may stay pending: the next JNI call would be undefined.
bool clearJavaException(JNIEnv* env, const char* during) {
  if (!env->ExceptionCheck()) return false;
  // The throwable has to be fetched before the clear, which forgets it, and the clear has to come
  // before describeThrowable, whose JNI calls are not allowed while an exception is pending.
  jthrowable t = env->ExceptionOccurred();
  env->ExceptionClear();
  std::string text = t ? describeThrowable(env, t) : std::string("(unknown)");
  engine::log("exception in %s: %s", during, text.c_str());
  if (t) env->DeleteLocalRef(t);
  return true;
}

// The one question waiting for the rider's text. The native callback needs no bridge, so the slot
// belongs to the process; `owner` lets a bridge that goes away drop the question it asked, and
// `serial` tells a question from the one that replaced it.
struct PendingText {
  std::mutex mutex;
  std::function<void(const std::string&)> done;
  const JniHostBridge* owner = nullptr;
  uint64_t serial = 0;
};
PendingText& pendingText() {
  static PendingText pending;
  return pending;
}

// A Java string of standard UTF-8 text, or nullptr with the exception cleared and logged.
jstring newJavaString(JNIEnv* env, const std::string& utf8, const char* during) {
  const std::vector<jchar> units = jniutil::utf8ToUtf16(utf8);
  jstring text = env->NewString(units.data(), static_cast<jsize>(units.size()));
  if (clearJavaException(env, during)) return nullptr;
  return text;
}

}  // namespace

// Static natives get the class, instance natives the object: both are ignored.
void JNICALL JniHostBridge::readMsgNative(JNIEnv* env, jobject, jbyteArray data) {
  if (!data) return;
  const jsize n = env->GetArrayLength(data);
  uint8_t buffer[kDeliveryBytes];
  for (jsize offset = 0; offset < n;) {
    const jsize piece = std::min<jsize>(n - offset, kDeliveryBytes);
    env->GetByteArrayRegion(data, offset, piece, reinterpret_cast<jbyte*>(buffer));
    rdDeliverReceivedBytes(buffer, piece);
    offset += piece;
  }
}

void JNICALL JniHostBridge::accuracyChangedNative(JNIEnv*, jobject, jint x, jint y) {
  rdDeliverAccuracyChanged(x, y);
}

void JNICALL JniHostBridge::textEnteredNative(JNIEnv* env, jobject, jstring text) {
  // Taken here, not on the frame thread: a question asked after this answer arrived must not
  // receive it.
  std::function<void(const std::string&)> done;
  {
    PendingText& pending = pendingText();
    std::lock_guard<std::mutex> lock(pending.mutex);
    done = std::move(pending.done);
    pending.done = nullptr;
    pending.owner = nullptr;
    ++pending.serial;  // answered: an askText failing meanwhile must not bring back what it replaced
  }
  if (!text) return;  // cancelled: the question is over and nothing is called
  if (!done) {
    engine::log("TextEntered: no question pending, answer dropped");
    return;
  }
  engine::MainQueue::post([done = std::move(done), typed = jniutil::toUtf8(env, text)] { done(typed); });
}

// FindClass uses the class loader of the calling Java code, so this must run on a thread that sees
// the app's classes, such as the one in JNI_OnLoad. On failure _class stays null and no natives
// are registered.
JniHostBridge::JniHostBridge(JavaVM* vm, std::string activityClass)
    : _vm(vm), _activityClass(std::move(activityClass)) {
  JNIEnv* env = envForThisThread(_vm);
  if (!env) return;
  jclass local = env->FindClass(_activityClass.c_str());
  if (!local) {
    env->ExceptionClear();
    engine::log("not find class %s", _activityClass.c_str());
    return;
  }
  // A local reference would end with the current native call and is bound to this thread; the
  // global one can be used later from other threads.
  _class = static_cast<jclass>(env->NewGlobalRef(local));
  env->DeleteLocalRef(local);
  registerNatives(env);
}

JniHostBridge::~JniHostBridge() {
  {
    PendingText& pending = pendingText();
    std::lock_guard<std::mutex> lock(pending.mutex);
    if (pending.owner == this) {
      pending.done = nullptr;
      pending.owner = nullptr;
    }
  }
  JNIEnv* env = envForThisThread(_vm);
  if (!env) return;
  if (_jobj) env->DeleteGlobalRef(_jobj);
  if (_class) env->DeleteGlobalRef(_class);
}

void JniHostBridge::registerNatives(JNIEnv* env) {
  const JNINativeMethod natives[] = {
      {const_cast<char*>(hostmethods::kReadMsg.name), const_cast<char*>(hostmethods::kReadMsg.signature),
       reinterpret_cast<void*>(&JniHostBridge::readMsgNative)},
      {const_cast<char*>(hostmethods::kOnAccuracyChanged.name),
       const_cast<char*>(hostmethods::kOnAccuracyChanged.signature),
       reinterpret_cast<void*>(&JniHostBridge::accuracyChangedNative)},
      {const_cast<char*>(hostmethods::kTextEntered.name), const_cast<char*>(hostmethods::kTextEntered.signature),
       reinterpret_cast<void*>(&JniHostBridge::textEnteredNative)},
  };
  // One at a time, so that a class lacking one callback still gets the others.
  bool all = true;
  for (const JNINativeMethod& native : natives) {
    if (env->RegisterNatives(_class, &native, 1) != JNI_OK) {
      env->ExceptionClear();
      engine::log("not find native %s", native.name);
      all = false;
    }
  }
  _nativesRegistered = all;
}

jmethodID JniHostBridge::staticMethod(JNIEnv* env, const hostmethods::HostMethod& method,
                                      const char* missingLog) {
  jmethodID m = _class ? env->GetStaticMethodID(_class, method.name, method.signature) : nullptr;
  if (!m) {
    env->ExceptionClear();  // the NoSuchMethodError of the look-up
    engine::log("%s", missingLog);
  }
  return m;
}

jmethodID JniHostBridge::instanceMethod(JNIEnv* env, jobject instance, const hostmethods::HostMethod& method,
                                        const char* missingLog) {
  // Looked up on the instance's own class: the host may hand out a subclass of the activity.
  jclass cls = env->GetObjectClass(instance);
  jmethodID m = env->GetMethodID(cls, method.name, method.signature);
  env->DeleteLocalRef(cls);
  if (!m) {
    env->ExceptionClear();
    engine::log("%s", missingLog);
  }
  return m;
}

jobject JniHostBridge::fetchInstance(JNIEnv* env) {
  jmethodID getInstance = staticMethod(env, hostmethods::kGetInstance, "not find GetInstance");
  jobject instance = nullptr;
  if (getInstance) {
    instance = env->CallStaticObjectMethod(_class, getInstance);
    if (clearJavaException(env, "GetInstance")) instance = nullptr;
  }
  {
    std::lock_guard<std::mutex> lock(_jobjMutex);
    if (_jobj) env->DeleteGlobalRef(_jobj);
    _jobj = instance ? env->NewGlobalRef(instance) : nullptr;
  }
  if (getInstance && !instance) engine::log("_jobj == null");
  return instance;
}

bool JniHostBridge::callVoid(JNIEnv* env, const hostmethods::HostMethod& method, const char* missingLog, ...) {
  jobject instance = fetchInstance(env);
  if (!instance) return false;
  jmethodID m = instanceMethod(env, instance, method, missingLog);
  if (!m) return false;
  va_list args;
  va_start(args, missingLog);
  env->CallVoidMethodV(instance, m, args);
  va_end(args);
  return !clearJavaException(env, method.name);
}

// A "()Z" instance method; the default when the host cannot answer.
bool JniHostBridge::callBoolean(const hostmethods::HostMethod& method, const char* missingLog, bool fallback) {
  JNIEnv* env = envForThisThread(_vm);
  if (!env) return fallback;
  LocalFrame frame(env);
  if (!frame.ok()) return fallback;
  jobject instance = fetchInstance(env);
  if (!instance) return fallback;
  jmethodID m = instanceMethod(env, instance, method, missingLog);
  if (!m) return fallback;
  const jboolean answer = env->CallBooleanMethod(instance, m);
  if (clearJavaException(env, method.name)) return fallback;
  return answer == JNI_TRUE;
}

// A host without the check has a usable radio.
bool JniHostBridge::initBluetooth() { return callBoolean(hostmethods::kInitBluetooth, "not find initBluetooth", true); }

void JniHostBridge::BeginScanBLE() {
  JNIEnv* env = envForThisThread(_vm);
  if (!env) return;
  LocalFrame frame(env);
  if (frame.ok()) callVoid(env, hostmethods::kBeginScanBLE, "not find BeginScanBLE");
}

void JniHostBridge::FinshScanBLE() {
  JNIEnv* env = envForThisThread(_vm);
  if (!env) return;
  LocalFrame frame(env);
  if (frame.ok()) callVoid(env, hostmethods::kFinshScanBLE, "not find FinshScanBLE");
}

std::string JniHostBridge::GetScanBleList() {
  JNIEnv* env = envForThisThread(_vm);
  if (!env) return {};
  LocalFrame frame(env);
  if (!frame.ok()) return {};
  jmethodID m = staticMethod(env, hostmethods::kGetScanBleList, "not find GetScanBleList");
  if (!m) return {};
  jobject list = env->CallStaticObjectMethod(_class, m);
  if (clearJavaException(env, "GetScanBleList") || !list) return {};
  return jniutil::utf8Prefix(env, static_cast<jstring>(list), kScanListBytes);
}

void JniHostBridge::ConnectBLE(int i) {
  JNIEnv* env = envForThisThread(_vm);
  if (!env) return;
  LocalFrame frame(env);
  if (frame.ok()) callVoid(env, hostmethods::kConnectBLE, "not find ConnectBLE", static_cast<jint>(i));
}

void JniHostBridge::SetDefaultConn(const std::string& name) {
  JNIEnv* env = envForThisThread(_vm);
  if (!env) return;
  LocalFrame frame(env);
  if (!frame.ok()) return;
  jmethodID m = staticMethod(env, hostmethods::kSetDefaultConn, "not find SetDefaultConn");
  if (!m) return;
  const std::vector<jchar> units = jniutil::utf8ToUtf16(name);
  jstring text = env->NewString(units.data(), static_cast<jsize>(units.size()));
  if (clearJavaException(env, "SetDefaultConn") || !text) return;
  env->CallStaticVoidMethod(_class, m, text);
  clearJavaException(env, "SetDefaultConn");
}

bool JniHostBridge::IsConnected() { return callBoolean(hostmethods::kIsConnected, "not find IsConnected", false); }

void JniHostBridge::SendMessage(const uint8_t* bytes, int n) {
  if (n < 0 || (n > 0 && !bytes)) {
    engine::log("SendMessage: bad buffer (%d bytes)", n);
    return;
  }
  JNIEnv* env = envForThisThread(_vm);
  if (!env) return;
  LocalFrame frame(env);
  if (!frame.ok()) return;
  jbyteArray data = env->NewByteArray(n);
  if (clearJavaException(env, "SendMessage") || !data) return;
  if (n > 0) env->SetByteArrayRegion(data, 0, n, reinterpret_cast<const jbyte*>(bytes));
  callVoid(env, hostmethods::kSendMessage, "not find SendMessage", data, static_cast<jint>(n));
}

void JniHostBridge::vibrateWithPattern(const int64_t pattern[4], int repeat) {
  if (!pattern) return;
  JNIEnv* env = envForThisThread(_vm);
  if (!env) return;
  LocalFrame frame(env);
  if (!frame.ok()) return;
  jmethodID m = staticMethod(env, hostmethods::kVibrateWithPattern, "not found vibrateWithPattern!");
  if (!m) return;
  jlongArray durations = env->NewLongArray(4);
  if (clearJavaException(env, "vibrateWithPattern") || !durations) return;
  jlong values[4];
  for (int i = 0; i < 4; ++i) values[i] = static_cast<jlong>(pattern[i]);
  env->SetLongArrayRegion(durations, 0, 4, values);
  env->CallStaticVoidMethod(_class, m, durations, static_cast<jint>(repeat));
  clearJavaException(env, "vibrateWithPattern");
}

bool JniHostBridge::shareFile(const std::string& path) {
  JNIEnv* env = envForThisThread(_vm);
  if (!env) return false;
  LocalFrame frame(env);
  if (!frame.ok()) return false;
  const std::vector<jchar> units = jniutil::utf8ToUtf16(path);
  jstring text = env->NewString(units.data(), static_cast<jsize>(units.size()));
  if (clearJavaException(env, "shareFile") || !text) return false;
  return callVoid(env, hostmethods::kShareFile, "not find shareFile", text);
}

bool JniHostBridge::openURL(const std::string& url) {
  JNIEnv* env = envForThisThread(_vm);
  if (!env) return false;
  LocalFrame frame(env);
  if (!frame.ok()) return false;
  const std::vector<jchar> units = jniutil::utf8ToUtf16(url);
  jstring text = env->NewString(units.data(), static_cast<jsize>(units.size()));
  if (clearJavaException(env, "openURL") || !text) return false;
  return callVoid(env, hostmethods::kOpenURL, "not find openURL", text);
}

bool JniHostBridge::shareFiles(const std::vector<std::string>& paths) {
  JNIEnv* env = envForThisThread(_vm);
  if (!env) return false;
  LocalFrame frame(env);
  if (!frame.ok()) return false;
  jclass stringClass = env->FindClass("java/lang/String");
  if (clearJavaException(env, "shareFiles") || !stringClass) return false;
  jobjectArray array = env->NewObjectArray(static_cast<jsize>(paths.size()), stringClass, nullptr);
  if (clearJavaException(env, "shareFiles") || !array) return false;
  for (size_t i = 0; i < paths.size(); ++i) {
    jstring text = newJavaString(env, paths[i], "shareFiles");
    if (!text) return false;
    env->SetObjectArrayElement(array, static_cast<jsize>(i), text);
    // Every ride of the log may be here: one local reference at a time, not one per path.
    env->DeleteLocalRef(text);
  }
  return callVoid(env, hostmethods::kShareFiles, "not find shareFiles", array);
}

bool JniHostBridge::askText(const std::string& title, const std::string& initial,
                            std::function<void(const std::string&)> done) {
  JNIEnv* env = envForThisThread(_vm);
  if (!env) return false;
  LocalFrame frame(env);
  if (!frame.ok()) return false;
  jstring jtitle = newJavaString(env, title, "askText");
  jstring jinitial = jtitle ? newJavaString(env, initial, "askText") : nullptr;
  if (!jinitial) return false;
  // Pending before the call, since the host may answer before askText returns. The question it
  // replaces is kept, to come back if this one cannot be asked.
  PendingText& pending = pendingText();
  std::function<void(const std::string&)> replaced;
  const JniHostBridge* replacedOwner = nullptr;
  uint64_t serial = 0;
  {
    std::lock_guard<std::mutex> lock(pending.mutex);
    replaced = std::exchange(pending.done, std::move(done));
    replacedOwner = std::exchange(pending.owner, this);
    serial = ++pending.serial;
  }
  if (callVoid(env, hostmethods::kAskText, "not find askText", jtitle, jinitial)) return true;
  {
    std::lock_guard<std::mutex> lock(pending.mutex);
    if (pending.serial == serial) {
      pending.done = std::move(replaced);
      pending.owner = pending.done ? replacedOwner : nullptr;
    }
  }
  return false;
}
