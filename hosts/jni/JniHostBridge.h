// JniHostBridge: the host bridge of the Android form. Calls the host activity class by method
// name and signature through JNI, and registers the native callbacks on it.
//
// What the backend implements:
//  - every HostBridge operation, as a call of the activity's method of the same name:
//      GetInstance        static   "()Ljava/lang/Object;"  (fetched again before each instance call)
//      initBluetooth      instance "()Z"
//      BeginScanBLE       instance "()V"
//      FinshScanBLE       instance "()V"
//      GetScanBleList     static   "()Ljava/lang/String;"
//      ConnectBLE         instance "(I)V"
//      SetDefaultConn     static   "(Ljava/lang/String;)V"
//      IsConnected        instance "()Z"
//      SendMessage        instance "([BI)V"
//      vibrateWithPattern static   "([JI)V"
//      shareFile          instance "(Ljava/lang/String;)V"   (optional: false when missing)
//      openURL            instance "(Ljava/lang/String;)V"   (optional: false when missing)
//      shareFiles         instance "([Ljava/lang/String;)V"  (optional: false when missing)
//      askText            instance "(Ljava/lang/String;Ljava/lang/String;)V"  (optional, see 6)
//    Every name and signature comes from the look-up table of HostMethods.h.
//  - the native callbacks, which the activity declares as
//      public static native void ReadMsg(byte[] data);
//      public static native void OnAccuracyChanged(int x, int y);
//      public static native void TextEntered(String text);
//    They are bound with RegisterNatives, so the activity's class path is a setting and no symbol
//    name depends on it. They forward to rdDeliverReceivedBytes() and rdDeliverAccuracyChanged()
//    (link/HostBridge.h), which the final program gets from the link library; TextEntered answers
//    the pending askText (contract 6). The phone library also exports them under the JNI names of
//    the default class (readMsgNative, accuracyChangedNative and textEnteredNative below), so a
//    host at the default path works without the registration.
//
// Contract:
//  1. Construct the bridge on a thread that can load the activity class: on Android the Java
//     thread that loads the library (JNI_OnLoad), since threads attached from native code see only
//     the system class loader. The class is kept as a global reference for every later call.
//  2. Any thread may call the operations; a thread that is not attached to the VM is attached as a
//     daemon on its first call and detached when it ends. Calls are serialised by the caller
//     (HostBridge contract), but the kept instance `_jobj` is guarded anyway.
//  3. Failures never throw and never reach Java: a missing class, method or instance is logged and
//     the operation answers with the HostBridge defaults (initBluetooth true, IsConnected false,
//     scan list empty). A missing instance is never called. A Java exception thrown by a call is
//     logged and cleared, and the call answers with the same defaults.
//  4. The scan list is cut to at most kScanListBytes bytes of UTF-8, on a character boundary.
//  5. ReadMsg hands deliveries longer than kDeliveryBytes to the link in pieces of that size, in
//     order, from a stack buffer (no allocation per delivery).
//  6. askText keeps its `done` as the one pending question (a second askText replaces it) before
//     it calls the host, so a host may answer at once. TextEntered, on any thread, ends the
//     question: a text is posted to the frame thread (engine::MainQueue) and `done` runs there
//     once; null (cancelled) calls nothing; an answer with no question pending is logged and
//     dropped. When the host's askText cannot run, the question it would have replaced stays
//     pending. A destroyed bridge drops its pending question.
#pragma once

#include <jni.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "hosts/jni/HostMethods.h"
#include "link/HostBridge.h"

class JniHostBridge : public HostBridge {
 public:
  // Where the activity lives unless the app's settings say otherwise (JNI form, slashes).
  static constexpr const char* kDefaultActivityClass = hostmethods::kDefaultActivityClass;
  // The link copies the joined scan list into a buffer of this size.
  static constexpr std::size_t kScanListBytes = 2000;
  // The link's receive staging buffer holds this many bytes per delivery.
  static constexpr std::size_t kDeliveryBytes = 1024;

  // Looks the class up and registers the native callbacks on it (see contract 1). Destroy the
  // bridge before the VM; the callbacks stay bound, since they need no bridge.
  explicit JniHostBridge(JavaVM* vm, std::string activityClass = kDefaultActivityClass);
  ~JniHostBridge() override;
  JniHostBridge(const JniHostBridge&) = delete;
  JniHostBridge& operator=(const JniHostBridge&) = delete;

  // True when the class was found. Calls still answer with defaults when it was not.
  bool hasActivityClass() const { return _class != nullptr; }
  // True when every native callback was bound to the class.
  bool nativesRegistered() const { return _nativesRegistered; }
  const std::string& activityClass() const { return _activityClass; }

  bool initBluetooth() override;
  void BeginScanBLE() override;
  void FinshScanBLE() override;
  std::string GetScanBleList() override;
  void ConnectBLE(int i) override;
  void SetDefaultConn(const std::string& name) override;
  bool IsConnected() override;
  void SendMessage(const uint8_t* bytes, int n) override;
  void vibrateWithPattern(const int64_t pattern[4], int repeat) override;
  // True when the activity's shareFile ran without throwing.
  bool shareFile(const std::string& path) override;
  // True when the activity's openURL ran without throwing.
  bool openURL(const std::string& url) override;
  // True when the activity's shareFiles ran without throwing; the paths go as one String[].
  bool shareFiles(const std::vector<std::string>& paths) override;
  // True when the activity's askText ran without throwing; the answer comes through TextEntered.
  bool askText(const std::string& title, const std::string& initial,
               std::function<void(const std::string&)> done) override;

  // The native callbacks, for exported JNI entry points. Any thread the VM knows; they need no
  // bridge (the bytes go to the link, the tilt to the UI controller's handler, the text to the
  // pending question's `done` on the frame thread).
  static void JNICALL readMsgNative(JNIEnv* env, jobject self, jbyteArray data);
  static void JNICALL accuracyChangedNative(JNIEnv* env, jobject self, jint x, jint y);
  static void JNICALL textEnteredNative(JNIEnv* env, jobject self, jstring text);

 private:
  // Fetches the instance through GetInstance, keeps it in _jobj and returns a local reference, or
  // nullptr after logging why there is none.
  jobject fetchInstance(JNIEnv* env);
  // The method of the instance's class, or nullptr after logging missingLog.
  jmethodID instanceMethod(JNIEnv* env, jobject instance, const hostmethods::HostMethod& method,
                           const char* missingLog);
  // The static method of the activity class, or nullptr after logging missingLog.
  jmethodID staticMethod(JNIEnv* env, const hostmethods::HostMethod& method, const char* missingLog);
  // Runs a void instance method with the given arguments; false when it could not run.
  bool callVoid(JNIEnv* env, const hostmethods::HostMethod& method, const char* missingLog, ...);
  bool callBoolean(const hostmethods::HostMethod& method, const char* missingLog, bool fallback);
  void registerNatives(JNIEnv* env);

  JavaVM* _vm;
  std::string _activityClass;
  jclass _class = nullptr;  // global reference
  bool _nativesRegistered = false;
  std::mutex _jobjMutex;
  jobject _jobj = nullptr;  // global reference to the last instance GetInstance gave
};
