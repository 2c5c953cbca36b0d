// The JNI host bridge on a real VM of the machine's JDK. The Java doubles of the host activity
// (tests/jni/java) record each call as Java saw it; the tests read the record back through JNI.
// Only one VM can exist per process, so one global environment creates it for every test.
#include "hosts/jni/JniHostBridge.h"

#include <gtest/gtest.h>
#include <jni.h>

#include <climits>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/Log.h"

// The link's native callbacks, replaced by recorders: these tests do not link the link.
namespace {
// One mutex guards the record because ReadMsg may run on a Java thread of the host's own while the
// test reads on the main thread. chunks keeps one entry per delivery, so a test sees how a message
// was split, and chunkThreads holds the delivering thread at the same index.
struct Delivered {
  std::mutex mutex;
  std::vector<std::vector<uint8_t>> chunks;
  std::vector<std::thread::id> chunkThreads;
  std::vector<std::pair<int, int>> tilts;
};
// Built on first use and kept until the process ends, so a callback from any thread finds it. The
// caller takes the mutex before touching the members.
Delivered& delivered() {
  static Delivered d;
  return d;
}
}  // namespace

// Copies the bytes during the call, so the record does not depend on the bridge's buffer
// afterwards. A delivery of zero bytes would still add an empty chunk, and that is how the
// empty-array case would notice one.
void rdDeliverReceivedBytes(const uint8_t* bytes, int n) {
  std::lock_guard<std::mutex> lock(delivered().mutex);
  delivered().chunks.emplace_back(bytes, bytes + n);
  delivered().chunkThreads.push_back(std::this_thread::get_id());
}

void rdDeliverAccuracyChanged(int x, int y) {
  std::lock_guard<std::mutex> lock(delivered().mutex);
  delivered().tilts.emplace_back(x, y);
}

namespace {

using Lines = std::vector<std::string>;

// Class names in the slash form FindClass expects. They go from a complete activity, through one
// whose methods have other signatures and one without GetInstance, to a class that does not exist.
constexpr const char* kFull = "org/ridedeck/test/full/AppActivity";
constexpr const char* kBare = "org/ridedeck/test/bare/AppActivity";
constexpr const char* kEmpty = "org/ridedeck/test/empty/AppActivity";
constexpr const char* kAbsent = "org/ridedeck/test/absent/AppActivity";

// Set once by JvmEnvironment before the first test and shared by every bridge and double; null
// until then.
JavaVM* gVm = nullptr;

class JvmEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // The option holds a bare pointer into this string, so the string must live until
    // JNI_CreateJavaVM has returned.
    std::string classPath = std::string("-Djava.class.path=") + RD_JNI_TEST_CLASSES;
    JavaVMOption options[2] = {};
    options[0].optionString = classPath.data();
    options[1].optionString = const_cast<char*>("-Xcheck:jni");  // strict checks of every call
    JavaVMInitArgs args{};
    args.version = JNI_VERSION_1_6;
    args.nOptions = 2;
    args.options = options;
    // An option the VM does not know then makes creation fail, instead of the tests running
    // without it unnoticed.
    args.ignoreUnrecognized = JNI_FALSE;
    JNIEnv* env = nullptr;
    // The creating thread becomes the VM's main thread and stays attached, which is what lets
    // mainEnv() work without attaching anything.
    ASSERT_EQ(JNI_CreateJavaVM(&gVm, reinterpret_cast<void**>(&env), &args), JNI_OK);
  }
};
// The initialiser runs before main, so the environment is registered by the time the tests start.
// GoogleTest owns and deletes the object; the variable exists only for this side effect.
[[maybe_unused]] ::testing::Environment* const kJvm =
    ::testing::AddGlobalTestEnvironment(new JvmEnvironment);

// GetEnv does not attach: on a thread the VM does not know, the result stays null. Everything
// built on this helper therefore belongs on the main thread.
JNIEnv* mainEnv() {
  JNIEnv* env = nullptr;
  gVm->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_6);
  return env;
}

// Most JNI functions must not be called while an exception is pending, so this runs right after a
// call that may throw. Clearing it here also keeps TearDown from blaming the bridge for a failure
// in the test's own helpers.
void failOnJavaException(JNIEnv* env, const char* what) {
  if (!env->ExceptionCheck()) return;
  env->ExceptionDescribe();
  env->ExceptionClear();
  ADD_FAILURE() << "Java exception in the test's own " << what;
}

// Standard UTF-8 of a Java string, through String.getBytes (GetStringUTFChars gives modified UTF-8).
std::string utf8Of(JNIEnv* env, jstring s) {
  // A marker that differs from "", so a null Java string cannot pass for an empty one.
  if (!s) return "<null>";
  jclass stringClass = env->FindClass("java/lang/String");
  jmethodID getBytes = env->GetMethodID(stringClass, "getBytes", "(Ljava/lang/String;)[B");
  jstring charset = env->NewStringUTF("UTF-8");
  // The difference matters for characters outside the basic plane: 😀 is four bytes here, but six
  // in modified UTF-8, which encodes each surrogate by itself.
  auto bytes = static_cast<jbyteArray>(env->CallObjectMethod(s, getBytes, charset));
  failOnJavaException(env, "getBytes");
  std::string out(static_cast<size_t>(env->GetArrayLength(bytes)), '\0');
  env->GetByteArrayRegion(bytes, 0, static_cast<jsize>(out.size()), reinterpret_cast<jbyte*>(out.data()));
  // The tests never return to Java, so the VM does not free local references for them; without
  // these deletions they would pile up over the whole run.
  env->DeleteLocalRef(bytes);
  env->DeleteLocalRef(charset);
  env->DeleteLocalRef(stringClass);
  return out;
}

// One Java double of the host activity, driven and read through JNI from the main thread.
class JavaDouble {
 public:
  // FindClass gives a local reference, so a global one is taken to last as long as the double. If
  // the class is not found, the test is marked failed and _class stays null.
  explicit JavaDouble(const char* path) : _path(path) {
    JNIEnv* env = mainEnv();
    jclass local = env->FindClass(path);
    failOnJavaException(env, path);
    if (!local) return;
    _class = static_cast<jclass>(env->NewGlobalRef(local));
    env->DeleteLocalRef(local);
  }
  ~JavaDouble() {
    if (_class) mainEnv()->DeleteGlobalRef(_class);
  }
  // A copy would hold the same global reference, and both destructors would delete it.
  JavaDouble(const JavaDouble&) = delete;
  JavaDouble& operator=(const JavaDouble&) = delete;

  // Reading also empties the Java record, so each result covers only the calls since the previous
  // read. Tests discard one result to start from a clean record.
  Lines takeCalls() {
    JNIEnv* env = mainEnv();
    jmethodID m = env->GetStaticMethodID(_class, "takeCalls", "()Ljava/lang/String;");
    auto text = static_cast<jstring>(env->CallStaticObjectMethod(_class, m));
    failOnJavaException(env, "takeCalls");
    const std::string all = utf8Of(env, text);
    env->DeleteLocalRef(text);
    Lines lines;
    size_t start = 0;
    // An empty record gives no lines rather than one empty line. For "a\nb" the first pass takes
    // "a" and moves start to 2; the second finds no newline, takes "b" and stops.
    while (!all.empty() && start <= all.size()) {
      const size_t end = all.find('\n', start);
      lines.push_back(all.substr(start, end == std::string::npos ? std::string::npos : end - start));
      if (end == std::string::npos) break;
      start = end + 1;
    }
    return lines;
  }

  // The variable arguments are read according to sig, and the compiler cannot check them. Callers
  // must pass exact JNI types, such as jint or jbyteArray, in the order of the signature.
  void callStatic(const char* name, const char* sig, ...) {
    JNIEnv* env = mainEnv();
    jmethodID m = env->GetStaticMethodID(_class, name, sig);
    ASSERT_NE(m, nullptr) << name;
    va_list args;
    va_start(args, sig);
    env->CallStaticVoidMethodV(_class, m, args);
    va_end(args);
    failOnJavaException(env, name);
  }

  void reset() { callStatic("reset", "()V"); }

  void setBool(const char* field, bool value) {
    JNIEnv* env = mainEnv();
    env->SetStaticBooleanField(_class, env->GetStaticFieldID(_class, field, "Z"),
                               value ? JNI_TRUE : JNI_FALSE);
  }

  // From UTF-16 units, so that the test states exactly what Java holds.
  void setString(const char* field, const std::u16string& value) {
    JNIEnv* env = mainEnv();
    // char16_t and jchar are distinct types, so the units are copied one by one. A character
    // outside the basic plane counts as two units in the length.
    std::vector<jchar> units(value.begin(), value.end());
    jstring s = env->NewString(units.data(), static_cast<jsize>(units.size()));
    setObject(field, "Ljava/lang/String;", s);
    env->DeleteLocalRef(s);
  }
  void setString(const char* field, const std::string& ascii) {
    // Widens each byte to one UTF-16 unit, which is right only for ASCII; other text must go
    // through the u16string overload.
    setString(field, std::u16string(ascii.begin(), ascii.end()));
  }
  void setNullString(const char* field) { setObject(field, "Ljava/lang/String;", nullptr); }

  // The field has the activity's own type, so its signature is built from the path, as in
  // "Lorg/ridedeck/test/full/AppActivity;".
  void setInstanceNull() { setObject("instance", ("L" + _path + ";").c_str(), nullptr); }
  void setNewInstance() {
    JNIEnv* env = mainEnv();
    jobject fresh = env->NewObject(_class, env->GetMethodID(_class, "<init>", "()V"));
    setObject("instance", ("L" + _path + ";").c_str(), fresh);
    env->DeleteLocalRef(fresh);
  }

  std::string getString(const char* field) {
    JNIEnv* env = mainEnv();
    auto s = static_cast<jstring>(
        env->GetStaticObjectField(_class, env->GetStaticFieldID(_class, field, "Ljava/lang/String;")));
    std::string out = utf8Of(env, s);
    env->DeleteLocalRef(s);
    return out;
  }

  // Hands bytes to the activity's receive method, which calls the native ReadMsg.
  void receive(const char* method, const std::vector<uint8_t>& bytes) {
    JNIEnv* env = mainEnv();
    jbyteArray data = env->NewByteArray(static_cast<jsize>(bytes.size()));
    // jbyte is signed, so the cast keeps the bits but not the number: 0xFF arrives in Java as -1.
    env->SetByteArrayRegion(data, 0, static_cast<jsize>(bytes.size()),
                            reinterpret_cast<const jbyte*>(bytes.data()));
    callStatic(method, "([B)V", data);
    env->DeleteLocalRef(data);
  }
  void receiveNull() { callStatic("receive", "([B)V", static_cast<jbyteArray>(nullptr)); }
  void tilt(int x, int y) { callStatic("tilt", "(II)V", static_cast<jint>(x), static_cast<jint>(y)); }

  int liveThreadsNamed(const char* name) {
    JNIEnv* env = mainEnv();
    jmethodID m = env->GetStaticMethodID(_class, "liveThreadsNamed", "(Ljava/lang/String;)I");
    jstring s = env->NewStringUTF(name);
    const jint n = env->CallStaticIntMethod(_class, m, s);
    failOnJavaException(env, "liveThreadsNamed");
    env->DeleteLocalRef(s);
    return n;
  }

 private:
  // The static field keeps the object reachable from Java, so callers may delete their local
  // reference straight afterwards.
  void setObject(const char* field, const char* sig, jobject value) {
    JNIEnv* env = mainEnv();
    jfieldID f = env->GetStaticFieldID(_class, field, sig);
    failOnJavaException(env, field);
    ASSERT_NE(f, nullptr) << field;
    env->SetStaticObjectField(_class, f, value);
  }

  std::string _path;
  jclass _class = nullptr;
};

// Collects the engine log while a test runs.
class LogCapture {
 public:
  LogCapture() {
    engine::setLogToStderr(false);
    engine::setLogSink([this](const std::string& line) {
      std::lock_guard<std::mutex> lock(_mutex);
      _lines.push_back(line);
    });
  }
  ~LogCapture() {
    engine::setLogSink(nullptr);
    engine::setLogToStderr(true);
  }
  Lines take() {
    std::lock_guard<std::mutex> lock(_mutex);
    // Hands over the lines and leaves the list empty in one step under the lock, so no line is
    // lost or reported twice.
    return std::exchange(_lines, {});
  }

 private:
  std::mutex _mutex;
  Lines _lines;
};

// Every bridge operation with fixed arguments; the answer as text ("" for void operations).
using Operation = std::function<std::string(HostBridge&)>;
// The keys link this table to the expectation tables: expectTable looks rows up with at(), which
// throws for a name that is not here.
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
         // Bytes above 0x7F are negative in Java, so AA and FF show whether the bit patterns
         // survive the crossing.
         const uint8_t frame[] = {0x55, 0xAA, 0x03, 0x0A, 0x01, 0xFF};
         b.SendMessage(frame, 6);
         return std::string();
       }},
      {"vibrateWithPattern",
       [](HostBridge& b) {
         // The bridge takes the pattern without a length, so the array must hold the four entries
         // that reach Java.
         const int64_t pattern[4] = {100, 300, 100, 500};
         b.vibrateWithPattern(pattern, -1);
         return std::string();
       }},
      {"shareFile", [](HostBridge& b) { return std::string(b.shareFile("rides/ride 1.csv") ? "true" : "false"); }},
  };
  return ops;
}

// What a host that cannot serve an operation makes it answer.
std::string defaultAnswer(const std::string& op) {
  // The one boolean that defaults to true: a host that cannot answer does not count as having an
  // unusable radio.
  if (op == "initBluetooth") return "true";
  if (op == "IsConnected") return "false";
  if (op == "shareFile") return "false";
  return "";
}

// These are called on the class itself, so no GetInstance() precedes them and a missing instance
// does not stop them.
bool isStatic(const std::string& op) {
  return op == "GetScanBleList" || op == "SetDefaultConn" || op == "vibrateWithPattern";
}

struct Expected {
  std::string op;
  std::string answer;
  Lines calls;  // as the double recorded them
  Lines logs;
};

// The full double with answers that differ from the defaults, so a default cannot pass for one.
const std::vector<Expected>& fullDoubleCalls() {
  // With the state from SetUp, initBluetooth answers false where its default is true, and
  // IsConnected and shareFile answer true where theirs is false.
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
  };
  return table;
}

class JniBridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // GoogleTest builds a new fixture for each test, but the Java statics live as long as the
    // shared VM. Without this reset, scripted failures or a null instance would leak into the next
    // test.
    full.reset();
    full.setBool("radioUsable", false);
    full.setBool("connected", true);
    full.setString("scanList", std::string("Ninebot-S2*Kart-01"));
    std::lock_guard<std::mutex> lock(delivered().mutex);
    delivered().chunks.clear();
    delivered().chunkThreads.clear();
    delivered().tilts.clear();
  }

  void TearDown() override {
    JNIEnv* env = mainEnv();
    // A bridge call must not return with an exception pending. It is reported against the test
    // that caused it, then cleared so that the next test can use JNI.
    if (env->ExceptionCheck()) {
      env->ExceptionDescribe();
      env->ExceptionClear();
      ADD_FAILURE() << "the bridge left a Java exception pending";
    }
  }

  // Runs each row's operation on the bridge and compares answer, recorded calls and log.
  void expectTable(HostBridge& bridge, JavaDouble* recorder, const std::vector<Expected>& table) {
    // Log lines and calls from before the table are dropped, so the first row is not charged for
    // them. With no recorder, the rows' calls are not compared.
    logs.take();
    if (recorder) recorder->takeCalls();
    for (const Expected& row : table) {
      SCOPED_TRACE(row.op);
      EXPECT_EQ(operations().at(row.op)(bridge), row.answer);
      if (recorder) {
        EXPECT_EQ(recorder->takeCalls(), row.calls);
      }
      EXPECT_EQ(logs.take(), row.logs);
    }
  }

  LogCapture logs;
  JavaDouble full{kFull};
};

TEST_F(JniBridgeTest, EachOperationCallsTheActivityWithItsSignatureAndArguments) {
  JniHostBridge bridge(gVm, kFull);
  ASSERT_TRUE(bridge.hasActivityClass());
  ASSERT_TRUE(bridge.nativesRegistered());
  // Fails when an operation is added without a row, so this test cannot silently stop covering
  // them all.
  ASSERT_EQ(fullDoubleCalls().size(), operations().size());
  expectTable(bridge, &full, fullDoubleCalls());
}

TEST_F(JniBridgeTest, BooleanAnswersComeFromTheActivity) {
  JniHostBridge bridge(gVm, kFull);
  // Both values are needed: with only one, a bridge that returned its default would pass for one
  // of the two operations.
  for (bool answer : {true, false}) {
    SCOPED_TRACE(answer);
    full.setBool("radioUsable", answer);
    full.setBool("connected", answer);
    EXPECT_EQ(bridge.initBluetooth(), answer);
    EXPECT_EQ(bridge.IsConnected(), answer);
  }
}

TEST_F(JniBridgeTest, SendMessagePassesEveryByteAndTheCount) {
  JniHostBridge bridge(gVm, kFull);
  // Twenty values from 236 to 255, each negative as a Java byte, so a sign or width mistake would
  // change the recorded text.
  std::vector<uint8_t> twenty;
  for (int i = 0; i < 20; ++i) twenty.push_back(static_cast<uint8_t>(0xEC + i));  // crosses 0xFF
  struct Case {
    std::vector<uint8_t> bytes;
    std::string recorded;
  } cases[] = {
      {{0x00}, "SendMessage([00], 1)"},
      {{0x80, 0x7F, 0xFF},
       "SendMessage([80 7F FF], 3)"},
      {twenty,
       "SendMessage([EC ED EE EF F0 F1 F2 F3 F4 F5 F6 F7 F8 F9 FA FB FC FD FE FF], 20)"},
      {{}, "SendMessage([], 0)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.recorded);
    full.takeCalls();
    bridge.SendMessage(c.bytes.data(), static_cast<int>(c.bytes.size()));
    EXPECT_EQ(full.takeCalls(), (Lines{"GetInstance()", c.recorded}));
  }

  // A negative count never reaches the host.
  full.takeCalls();
  logs.take();
  bridge.SendMessage(twenty.data(), -1);
  // Not even GetInstance() is recorded, so the count is checked before the instance is fetched. A
  // count of zero, in contrast, is passed on.
  EXPECT_EQ(full.takeCalls(), Lines{});
  EXPECT_EQ(logs.take(), Lines{"SendMessage: bad buffer (-1 bytes)"});
}

TEST_F(JniBridgeTest, IndexAndVibrationArgumentsKeepTheirValues) {
  JniHostBridge bridge(gVm, kFull);
  struct Case {
    std::function<void()> call;
    std::string recorded;
  } cases[] = {
      {[&] { bridge.ConnectBLE(0); }, "ConnectBLE(0)"},
      {[&] { bridge.ConnectBLE(-1); }, "ConnectBLE(-1)"},
      {[&] { bridge.ConnectBLE(INT_MAX); }, "ConnectBLE(2147483647)"},
      {[&] {
         // 1 << 40 is 1099511627776 and would become 0 if cut to 32 bits; -5 checks that the sign
         // survives.
         const int64_t pattern[4] = {0, 1, int64_t{1} << 40, -5};
         bridge.vibrateWithPattern(pattern, 2);
       },
       "vibrateWithPattern([0, 1, 1099511627776, -5], 2)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.recorded);
    full.takeCalls();
    c.call();
    Lines calls = full.takeCalls();
    ASSERT_FALSE(calls.empty());
    // Only the last call is compared, because ConnectBLE is preceded by GetInstance() and the
    // static vibrateWithPattern is not.
    EXPECT_EQ(calls.back(), c.recorded);
  }
}

TEST_F(JniBridgeTest, InstanceIsFetchedAgainBeforeEveryCall) {
  JniHostBridge bridge(gVm, kFull);
  bridge.BeginScanBLE();
  EXPECT_EQ(full.takeCalls(), (Lines{"GetInstance()", "BeginScanBLE()"}));

  // The host drops its instance: the one fetched before must not be used again.
  full.setInstanceNull();
  logs.take();
  bridge.FinshScanBLE();
  EXPECT_EQ(full.takeCalls(), Lines{"GetInstance()"});
  EXPECT_EQ(logs.take(), Lines{"_jobj == null"});

  full.setNewInstance();
  bridge.FinshScanBLE();
  EXPECT_EQ(full.takeCalls(), (Lines{"GetInstance()", "FinshScanBLE()"}));
  EXPECT_EQ(logs.take(), Lines{});
}

TEST_F(JniBridgeTest, MissingInstanceIsNeverCalledAndOperationsAnswerDefaults) {
  JniHostBridge bridge(gVm, kFull);
  full.setInstanceNull();
  std::vector<Expected> table;
  for (const Expected& row : fullDoubleCalls()) {
    // Static methods need no instance and still run.
    if (isStatic(row.op)) {
      table.push_back(row);
    } else {
      // The fetch is still recorded, but nothing after it: the bridge logs the null instance and
      // answers by itself.
      table.push_back({row.op, defaultAnswer(row.op), {"GetInstance()"}, {"_jobj == null"}});
    }
  }
  expectTable(bridge, &full, table);
}

TEST_F(JniBridgeTest, MissingMethodsAreLoggedAndSkippedWithDefaults) {
  JavaDouble bare(kBare);
  JniHostBridge bridge(gVm, kBare);
  ASSERT_TRUE(bridge.hasActivityClass());
  // The bare double has each name only with another signature or kind: none may be called.
  expectTable(bridge, &bare,
              {
                  {"initBluetooth", "true", {"GetInstance()"}, {"not find initBluetooth"}},
                  {"BeginScanBLE", "", {"GetInstance()"}, {"not find BeginScanBLE"}},
                  {"FinshScanBLE", "", {"GetInstance()"}, {"not find FinshScanBLE"}},
                  {"GetScanBleList", "", {}, {"not find GetScanBleList"}},
                  {"ConnectBLE", "", {"GetInstance()"}, {"not find ConnectBLE"}},
                  {"SetDefaultConn", "", {}, {"not find SetDefaultConn"}},
                  {"IsConnected", "false", {"GetInstance()"}, {"not find IsConnected"}},
                  {"SendMessage", "", {"GetInstance()"}, {"not find SendMessage"}},
                  {"vibrateWithPattern", "", {}, {"not found vibrateWithPattern!"}},
                  {"shareFile", "false", {"GetInstance()"}, {"not find shareFile"}},
              });

  // The failed look-ups left the VM clean: another bridge works right after.
  JniHostBridge good(gVm, kFull);
  // A failed method look-up leaves a NoSuchMethodError pending in the VM. Had the first bridge not
  // cleared it, these calls would run with it still set.
  expectTable(good, &full, fullDoubleCalls());
}

TEST_F(JniBridgeTest, MissingGetInstanceOrClassAnswersDefaults) {
  for (const char* path : {kEmpty, kAbsent}) {
    SCOPED_TRACE(path);
    // The constructor itself logs what it cannot find, so the log is emptied before the bridge is
    // made.
    logs.take();
    JniHostBridge bridge(gVm, path);
    if (path == kAbsent) {
      EXPECT_FALSE(bridge.hasActivityClass());
      EXPECT_EQ(logs.take(), Lines{std::string("not find class ") + kAbsent});
    } else {
      EXPECT_TRUE(bridge.hasActivityClass());
      EXPECT_EQ(logs.take(), (Lines{"not find native ReadMsg", "not find native OnAccuracyChanged"}));
    }
    EXPECT_FALSE(bridge.nativesRegistered());
    std::vector<Expected> table;
    for (const auto& [op, run] : operations()) {
      // The message names the first look-up that fails. Instance operations stop at GetInstance
      // and never look for their own method, while static ones miss their own.
      const std::string missing = op == "vibrateWithPattern" ? "not found vibrateWithPattern!"
                                  : isStatic(op)             ? "not find " + op
                                                             : "not find GetInstance";
      table.push_back({op, defaultAnswer(op), {}, {missing}});
    }
    expectTable(bridge, nullptr, table);
  }
}

TEST_F(JniBridgeTest, JavaExceptionsAreLoggedClearedAndAnswerDefaults) {
  JniHostBridge bridge(gVm, kFull);
  for (const Expected& row : fullDoubleCalls()) {
    // The double records a call before it throws, so row.calls stays as in the normal table and
    // only the answer and the log change.
    full.setString("throwIn", row.op);
    expectTable(bridge, &full,
                {{row.op, defaultAnswer(row.op), row.calls,
                  {"exception in " + row.op + ": java.lang.IllegalStateException: scripted failure in " +
                   row.op}}});
  }

  // A throwing GetInstance counts as no instance.
  full.setString("throwIn", std::string("GetInstance"));
  expectTable(bridge, &full,
              {{"IsConnected", "false", {"GetInstance()"},
                {"exception in GetInstance: java.lang.IllegalStateException: scripted failure in "
                 "GetInstance",
                 "_jobj == null"}}});

  // With no failure scripted any more, the same bridge must give its normal answers, so an
  // exception may not leave lasting state behind.
  full.setString("throwIn", std::string());
  expectTable(bridge, &full, fullDoubleCalls());
}

TEST_F(JniBridgeTest, ScanListIsCutToTwoThousandBytesOnACharacterBoundary) {
  JniHostBridge bridge(gVm, kFull);
  auto as = [](size_t n) { return std::u16string(n, u'a'); };
  // The limit counts UTF-8 bytes, and a character that would cross it is dropped whole. 1999
  // letters and é make 2001 bytes, so 1999 remain; 1996 letters and 😀 make exactly 2000 and stay.
  // In the last crossing case the b is dropped too, though it would have fitted in place of the
  // emoji.
  struct Case {
    const char* name;
    std::u16string list;
    std::string expected;
  } cases[] = {
      {"1999 bytes", as(1999), std::string(1999, 'a')},
      {"exactly 2000", as(2000), std::string(2000, 'a')},
      {"2001 cut", as(2001), std::string(2000, 'a')},
      {"long list cut", std::u16string(5000, u'*'), std::string(2000, '*')},
      {"two-byte char fits", as(1998) + u"é", std::string(1998, 'a') + "é"},
      {"two-byte char would cross", as(1999) + u"é", std::string(1999, 'a')},
      {"three-byte char would cross", as(1998) + u"小", std::string(1998, 'a')},
      {"four-byte char fits", as(1996) + u"😀", std::string(1996, 'a') + "😀"},
      {"four-byte char would cross", as(1997) + u"😀b", std::string(1997, 'a')},
      {"names in other scripts", u"小米 Plus*Ninebot😀*Kart", "小米 Plus*Ninebot😀*Kart"},
      {"empty", u"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    full.setString("scanList", c.list);
    const std::string list = bridge.GetScanBleList();
    EXPECT_LE(list.size(), JniHostBridge::kScanListBytes);
    EXPECT_EQ(list, c.expected);
  }

  // A null list from Java must read as an empty one, not as an error or a crash.
  full.setNullString("scanList");
  EXPECT_EQ(bridge.GetScanBleList(), "");
}

TEST_F(JniBridgeTest, DeviceNamesReachJavaAsTheSameCharacters) {
  JniHostBridge bridge(gVm, kFull);
  // The truncated sequence E5 B0 gives two replacement characters, one for each byte. The literals
  // are split after \x80 because a hex escape would otherwise take the following B as another
  // digit.
  struct Case {
    std::string name;
    std::string recorded;
  } cases[] = {
      {"小米-😀 é", "SetDefaultConn(小米-😀 é)"},
      {"", "SetDefaultConn()"},
      // Malformed UTF-8 (a stray continuation byte, a truncated sequence) becomes U+FFFD.
      {"A\x80" "B\xE5\xB0", "SetDefaultConn(A\xEF\xBF\xBD" "B\xEF\xBF\xBD\xEF\xBF\xBD)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.recorded);
    bridge.SetDefaultConn(c.name);
    EXPECT_EQ(full.takeCalls(), Lines{c.recorded});
  }
}

TEST_F(JniBridgeTest, ReadMsgDeliversTheBytesFromJavaInOrder) {
  // Otherwise unused here: constructing the bridge is what binds the activity's native methods, so
  // it must exist before Java calls them.
  JniHostBridge bridge(gVm, kFull);
  std::vector<uint8_t> big(2500);
  // Neighbouring bytes differ by 7, modulo 256, so a byte lost or repeated where two pieces meet
  // shows in the joined result.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 7);
  const std::vector<uint8_t> frame = {0x55, 0xAA, 0x02, 0x0A, 0x01, 0x14, 0x26, 0x00, 0x9A, 0xFF};
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    std::vector<size_t> pieces;  // sizes of the deliveries to the link
  } cases[] = {
      {"one frame", frame, {frame.size()}},
      {"one byte", {0x55}, {1}},
      {"exactly the staging size", std::vector<uint8_t>(1024, 0xA5), {1024}},
      {"longer than the staging buffer", big, {1024, 1024, 452}},
      {"empty array", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      // The lock must be released before receive(), because the delivery callback takes the same
      // non-recursive mutex.
      std::lock_guard<std::mutex> lock(delivered().mutex);
      delivered().chunks.clear();
    }
    full.receive("receive", c.bytes);
    std::lock_guard<std::mutex> lock(delivered().mutex);
    std::vector<size_t> sizes;
    std::vector<uint8_t> joined;
    for (const auto& chunk : delivered().chunks) {
      sizes.push_back(chunk.size());
      joined.insert(joined.end(), chunk.begin(), chunk.end());
    }
    EXPECT_EQ(sizes, c.pieces);
    EXPECT_EQ(joined, c.bytes);
  }

  delivered().chunks.clear();
  full.receiveNull();
  EXPECT_TRUE(delivered().chunks.empty());
}

TEST_F(JniBridgeTest, ReadMsgRunsOnTheHostsOwnThread) {
  JniHostBridge bridge(gVm, kFull);
  full.receive("receiveOnThread", {0x55, 0xAA, 0x00});
  // The record is read at once, so the test relies on receiveOnThread returning only after its
  // thread has delivered.
  std::lock_guard<std::mutex> lock(delivered().mutex);
  ASSERT_EQ(delivered().chunks, (std::vector<std::vector<uint8_t>>{{0x55, 0xAA, 0x00}}));
  EXPECT_NE(delivered().chunkThreads[0], std::this_thread::get_id());
}

TEST_F(JniBridgeTest, OnAccuracyChangedDeliversBothTiltValues) {
  JniHostBridge bridge(gVm, kFull);
  full.tilt(15, -15);
  full.tilt(0, 7);
  // The extremes show that neither value is narrowed, and the unequal pairs would reveal swapped
  // arguments.
  full.tilt(INT_MIN, INT_MAX);
  std::lock_guard<std::mutex> lock(delivered().mutex);
  EXPECT_EQ(delivered().tilts,
            (std::vector<std::pair<int, int>>{{15, -15}, {0, 7}, {INT_MIN, INT_MAX}}));
}

TEST_F(JniBridgeTest, ClassLackingOneCallbackStillGetsTheOther) {
  JavaDouble bare(kBare);
  logs.take();
  JniHostBridge bridge(gVm, kBare);
  EXPECT_FALSE(bridge.nativesRegistered());
  // The bare class declares OnAccuracyChanged but not ReadMsg. nativesRegistered() is false as
  // soon as one is missing, yet the other must still be bound, as the tilt below shows.
  EXPECT_EQ(logs.take(), Lines{"not find native ReadMsg"});
  bare.tilt(-3, 4);
  std::lock_guard<std::mutex> lock(delivered().mutex);
  EXPECT_EQ(delivered().tilts, (std::vector<std::pair<int, int>>{{-3, 4}}));
}

TEST_F(JniBridgeTest, NativeThreadsAreAttachedForTheirCalls) {
  JniHostBridge bridge(gVm, kFull);
  bridge.BeginScanBLE();
  EXPECT_EQ(full.getString("lastThread"), "main");
  full.takeCalls();

  // Two threads one after the other, as the frame thread and the upload worker take turns: the
  // second is attached afresh after the first has ended (and been detached).
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    bool connected = false;
    std::string list;
    std::string javaThread;
    std::thread worker([&] {
      // The round number is part of the message, so the recorded text ties the calls to this
      // round's thread: [01 00], then [01 01].
      const uint8_t bytes[] = {0x01, static_cast<uint8_t>(round)};
      bridge.SendMessage(bytes, 2);
      connected = bridge.IsConnected();
      list = bridge.GetScanBleList();
    });
    worker.join();
    EXPECT_TRUE(connected);
    EXPECT_EQ(list, "Ninebot-S2*Kart-01");
    EXPECT_EQ(full.getString("lastThread"), "RideDeck native");
    // The bridge must detach the thread as it exits. Since join() has returned, a Java thread of
    // that name still alive would mean this did not happen.
    EXPECT_EQ(full.liveThreadsNamed("RideDeck native"), 0) << "the ended thread was not detached";
    EXPECT_EQ(full.takeCalls(),
              (Lines{"GetInstance()", "SendMessage([01 0" + std::to_string(round) + "], 2)",
                     "GetInstance()", "IsConnected()", "GetScanBleList()"}));
  }
  // Covers the main thread and both workers: attaching and detaching must not log anything either.
  EXPECT_EQ(logs.take(), Lines{});
}

}  // namespace
