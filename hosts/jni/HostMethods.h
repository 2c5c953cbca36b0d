// HostMethods: every name the JNI bridge looks up on the host activity's class, with its JNI
// signature. The bridge takes each name from this table, and nothing else reaches Java by name, so
// the table is what a release build of the host app must keep from renaming and removal: the keep
// rules beside the reference glue (hosts/android/java/proguard-rules.pro) cover every row, and
// tests/jni checks that they do.
//
// Plain data without jni.h, so that tools and tests without a JDK can read it.
#pragma once

#include <cstddef>

namespace hostmethods {

// Where the activity lives unless the app's settings say otherwise (JNI form, slashes).
inline constexpr const char* kDefaultActivityClass = "org/ridedeck/app/AppActivity";

enum class Kind { Static, Instance };

struct HostMethod {
  const char* name;
  const char* signature;  // JNI form
  Kind kind;
  bool optional;  // the core works without it (a missing one is logged and answers its default)
};

inline constexpr HostMethod kGetInstance{"GetInstance", "()Ljava/lang/Object;", Kind::Static, false};
inline constexpr HostMethod kInitBluetooth{"initBluetooth", "()Z", Kind::Instance, true};
inline constexpr HostMethod kBeginScanBLE{"BeginScanBLE", "()V", Kind::Instance, false};
inline constexpr HostMethod kFinshScanBLE{"FinshScanBLE", "()V", Kind::Instance, false};
inline constexpr HostMethod kGetScanBleList{"GetScanBleList", "()Ljava/lang/String;", Kind::Static, false};
inline constexpr HostMethod kConnectBLE{"ConnectBLE", "(I)V", Kind::Instance, false};
inline constexpr HostMethod kSetDefaultConn{"SetDefaultConn", "(Ljava/lang/String;)V", Kind::Static, false};
inline constexpr HostMethod kIsConnected{"IsConnected", "()Z", Kind::Instance, false};
inline constexpr HostMethod kSendMessage{"SendMessage", "([BI)V", Kind::Instance, false};
inline constexpr HostMethod kVibrateWithPattern{"vibrateWithPattern", "([JI)V", Kind::Static, false};
inline constexpr HostMethod kShareFile{"shareFile", "(Ljava/lang/String;)V", Kind::Instance, true};
inline constexpr HostMethod kOpenURL{"openURL", "(Ljava/lang/String;)V", Kind::Instance, true};
inline constexpr HostMethod kShareFiles{"shareFiles", "([Ljava/lang/String;)V", Kind::Instance, true};
inline constexpr HostMethod kAskText{"askText", "(Ljava/lang/String;Ljava/lang/String;)V", Kind::Instance, true};

// The look-up table: every method above, in the order of the host-bridge contract.
inline constexpr HostMethod kAll[] = {
    kGetInstance,       kInitBluetooth, kBeginScanBLE, kFinshScanBLE, kGetScanBleList,
    kConnectBLE,        kSetDefaultConn, kIsConnected, kSendMessage,  kVibrateWithPattern,
    kShareFile,         kOpenURL,        kShareFiles,  kAskText,
};

// The native callbacks the bridge binds on the same class (static natives): their names must
// stay as declared too.
struct NativeCallback {
  const char* name;
  const char* signature;
};
inline constexpr NativeCallback kReadMsg{"ReadMsg", "([B)V"};
inline constexpr NativeCallback kOnAccuracyChanged{"OnAccuracyChanged", "(II)V"};
// The rider's answer to askText (null: cancelled).
inline constexpr NativeCallback kTextEntered{"TextEntered", "(Ljava/lang/String;)V"};
inline constexpr NativeCallback kNatives[] = {kReadMsg, kOnAccuracyChanged, kTextEntered};

}  // namespace hostmethods
