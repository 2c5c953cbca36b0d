/*
 * Starts one Java VM for the whole test process, records what the native callbacks receive, and
 * holds two tables joined by operation name: one runs a bridge operation with fixed arguments, the
 * other states what the full double answers, records and logs for it. A test walks the expected
 * rows, looks each name up among the operations and compares the results as text, so an argument
 * changed in one table must change in the other. The recorders write to one shared store under its
 * mutex, because a delivery can arrive on a Java thread.
 */
#include "bridge/JniTestSupport.h"

namespace jnitest {
Delivered& delivered() {
  static Delivered d;
  return d;
}
}  // namespace jnitest

using jnitest::delivered;

// The link's native callbacks, replaced by recorders: these tests do not link the link.
void rdDeliverReceivedBytes(const uint8_t* bytes, int n) {
  std::lock_guard<std::mutex> lock(delivered().mutex);
  // One entry per delivery keeps the piece sizes visible to the tests. The bytes are copied, so
  // the record holds whatever the caller does with its buffer afterwards.
  delivered().chunks.emplace_back(bytes, bytes + n);
  // Pushed under the same lock as the chunk, so the two lists match by index as long as they are
  // cleared together.
  delivered().chunkThreads.push_back(std::this_thread::get_id());
}

void rdDeliverAccuracyChanged(int x, int y) {
  std::lock_guard<std::mutex> lock(delivered().mutex);
  delivered().tilts.emplace_back(x, y);
}

namespace jnitest {

JavaVM* gVm = nullptr;

namespace {
class JvmEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    std::string classPath = std::string("-Djava.class.path=") + RD_JNI_TEST_CLASSES;
    JavaVMOption options[2] = {};
    // The option holds a pointer into classPath, which must stay alive and unchanged until the VM
    // is created.
    options[0].optionString = classPath.data();
    options[1].optionString = const_cast<char*>("-Xcheck:jni");  // strict checks of every call
    JavaVMInitArgs args{};
    args.version = JNI_VERSION_1_6;
    args.nOptions = 2;
    args.options = options;
    // An option the VM does not know makes creation fail, so the tests cannot run without the
    // strict checks unnoticed.
    args.ignoreUnrecognized = JNI_FALSE;
    JNIEnv* env = nullptr;
    // The creating thread becomes attached to the VM, which is what lets mainEnv() work on it. A
    // fatal failure here keeps googletest from running tests that would use a null gVm.
    ASSERT_EQ(JNI_CreateJavaVM(&gVm, reinterpret_cast<void**>(&env), &args), JNI_OK);
  }
};
// The initializer registers the environment before main runs; googletest then owns and deletes the
// object.
[[maybe_unused]] ::testing::Environment* const kJvm =
    ::testing::AddGlobalTestEnvironment(new JvmEnvironment);
}  // namespace

JNIEnv* mainEnv() {
  JNIEnv* env = nullptr;
  // Yields an env only on a thread attached to the VM; on another thread the result is null.
  gVm->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_6);
  return env;
}

void failOnJavaException(JNIEnv* env, const char* what) {
  // Most JNI calls are forbidden while an exception is pending, so it is printed and cleared
  // before the test goes on. The failure is recorded without ending the test.
  if (!env->ExceptionCheck()) return;
  env->ExceptionDescribe();
  env->ExceptionClear();
  ADD_FAILURE() << "Java exception in the test's own " << what;
}

// Standard UTF-8 of a Java string, through String.getBytes (GetStringUTFChars gives modified UTF-8).
std::string utf8Of(JNIEnv* env, jstring s) {
  if (!s) return "<null>";
  jclass stringClass = env->FindClass("java/lang/String");
  // 😀 comes out as the 4 bytes a C++ literal holds; modified UTF-8 would encode its two surrogates
  // in 3 bytes each, 6 in all.
  jmethodID getBytes = env->GetMethodID(stringClass, "getBytes", "(Ljava/lang/String;)[B");
  jstring charset = env->NewStringUTF("UTF-8");
  auto bytes = static_cast<jbyteArray>(env->CallObjectMethod(s, getBytes, charset));
  failOnJavaException(env, "getBytes");
  std::string out(static_cast<size_t>(env->GetArrayLength(bytes)), '\0');
  env->GetByteArrayRegion(bytes, 0, static_cast<jsize>(out.size()), reinterpret_cast<jbyte*>(out.data()));
  // The test thread does not return into Java after each call, so undeleted local references would
  // pile up.
  env->DeleteLocalRef(bytes);
  env->DeleteLocalRef(charset);
  env->DeleteLocalRef(stringClass);
  return out;
}

const std::map<std::string, Operation>& operations() {
  static const std::map<std::string, Operation> ops = {
      {"initBluetooth", [](HostBridge& b) { return std::string(b.initBluetooth() ? "true" : "false"); }},
      {"BeginScanBLE", [](HostBridge& b) { b.BeginScanBLE(); return std::string(); }},
      {"FinshScanBLE", [](HostBridge& b) { b.FinshScanBLE(); return std::string(); }},
      {"GetScanBleList", [](HostBridge& b) { return b.GetScanBleList(); }},
      {"ConnectBLE", [](HostBridge& b) { b.ConnectBLE(3); return std::string(); }},
      {"SetDefaultConn", [](HostBridge& b) { b.SetDefaultConn("Ninebot-S2"); return std::string(); }},
      {"IsConnected", [](HostBridge& b) { return std::string(b.IsConnected() ? "true" : "false"); }},
      {"SendMessage",
       [](HostBridge& b) {
         const uint8_t frame[] = {0x55, 0xAA, 0x03, 0x0A, 0x01, 0xFF};
         b.SendMessage(frame, 6);
         return std::string();
       }},
      {"vibrateWithPattern",
       [](HostBridge& b) {
         const int64_t pattern[4] = {100, 300, 100, 500};
         b.vibrateWithPattern(pattern, -1);
         return std::string();
       }},
      {"shareFile", [](HostBridge& b) { return std::string(b.shareFile("rides/ride 1.csv") ? "true" : "false"); }},
      {"openURL",
       [](HostBridge& b) { return std::string(b.openURL("https://example.com/app?id=1&小") ? "true" : "false"); }},
      {"shareFiles",
       [](HostBridge& b) {
         return std::string(b.shareFiles({"rides/ride 1.csv", "rides/小 2.gpx"}) ? "true" : "false");
       }},
      {"askText",
       [](HostBridge& b) {
         return std::string(b.askText("Rename", "Ride 😀", [](const std::string&) {}) ? "true" : "false");
       }},
  };
  return ops;
}

// initBluetooth is the one boolean operation whose default is true. A name not listed falls
// through to "", the answer of a void operation, so a new boolean operation needs its own entry
// here.
std::string defaultAnswer(const std::string& op) {
  if (op == "initBluetooth") return "true";
  if (op == "IsConnected") return "false";
  if (op == "shareFile" || op == "openURL" || op == "shareFiles" || op == "askText") return "false";
  return "";
}

// These run on the class itself, so their rows in fullDoubleCalls() have no "GetInstance()" line.
// Both places must agree.
bool isStatic(const std::string& op) {
  return op == "GetScanBleList" || op == "SetDefaultConn" || op == "vibrateWithPattern";
}

const std::vector<Expected>& fullDoubleCalls() {
  // The boolean answers for initBluetooth and IsConnected and the scan list depend on the fields
  // the fixture's SetUp sets. Empty logs mean that a successful call logs nothing.
  static const std::vector<Expected> table = {
      {"initBluetooth", "false", {"GetInstance()", "initBluetooth()"}, {}},
      {"BeginScanBLE", "", {"GetInstance()", "BeginScanBLE()"}, {}},
      {"FinshScanBLE", "", {"GetInstance()", "FinshScanBLE()"}, {}},
      {"GetScanBleList", "Ninebot-S2*Kart-01", {"GetScanBleList()"}, {}},
      {"ConnectBLE", "", {"GetInstance()", "ConnectBLE(3)"}, {}},
      {"SetDefaultConn", "", {"SetDefaultConn(Ninebot-S2)"}, {}},
      {"IsConnected", "true", {"GetInstance()", "IsConnected()"}, {}},
      {"SendMessage", "", {"GetInstance()", "SendMessage([55 AA 03 0A 01 FF], 6)"}, {}},
      {"vibrateWithPattern", "", {"vibrateWithPattern([100, 300, 100, 500], -1)"}, {}},
      {"shareFile", "true", {"GetInstance()", "shareFile(rides/ride 1.csv)"}, {}},
      {"openURL", "true", {"GetInstance()", "openURL(https://example.com/app?id=1&小)"}, {}},
      {"shareFiles", "true", {"GetInstance()", "shareFiles(rides/ride 1.csv | rides/小 2.gpx)"}, {}},
      {"askText", "true", {"GetInstance()", "askText(Rename, Ride 😀)"}, {}},
  };
  return table;
}

}  // namespace jnitest
