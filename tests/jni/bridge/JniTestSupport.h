// What the JNI bridge tests share: one VM of the machine's JDK for the whole process (only one
// can exist), the Java doubles of the host activity (tests/jni/java) read back through JNI, the
// recorders that stand in for the link's native callbacks, the engine log, and the table of every
// bridge operation with what the full double answers.
#pragma once

#include <gtest/gtest.h>
#include <jni.h>

#include <cstdarg>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/Log.h"
#include "hosts/jni/JniHostBridge.h"

namespace jnitest {

using Lines = std::vector<std::string>;

// What the link's native callbacks received (these tests do not link the link).
struct Delivered {
  std::mutex mutex;
  std::vector<std::vector<uint8_t>> chunks;
  std::vector<std::thread::id> chunkThreads;
  std::vector<std::pair<int, int>> tilts;
};
Delivered& delivered();

constexpr const char* kFull = "org/ridedeck/test/full/AppActivity";
constexpr const char* kBare = "org/ridedeck/test/bare/AppActivity";
constexpr const char* kEmpty = "org/ridedeck/test/empty/AppActivity";
constexpr const char* kAbsent = "org/ridedeck/test/absent/AppActivity";

// The process's VM, created before the first test.
extern JavaVM* gVm;

JNIEnv* mainEnv();
void failOnJavaException(JNIEnv* env, const char* what);
// Standard UTF-8 of a Java string, through String.getBytes (GetStringUTFChars gives modified UTF-8).
std::string utf8Of(JNIEnv* env, jstring s);

// One Java double of the host activity, driven and read through JNI from the main thread.
class JavaDouble {
 public:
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
  JavaDouble(const JavaDouble&) = delete;
  JavaDouble& operator=(const JavaDouble&) = delete;

  Lines takeCalls() {
    JNIEnv* env = mainEnv();
    jmethodID m = env->GetStaticMethodID(_class, "takeCalls", "()Ljava/lang/String;");
    auto text = static_cast<jstring>(env->CallStaticObjectMethod(_class, m));
    failOnJavaException(env, "takeCalls");
    const std::string all = utf8Of(env, text);
    env->DeleteLocalRef(text);
    Lines lines;
    size_t start = 0;
    while (!all.empty() && start <= all.size()) {
      const size_t end = all.find('\n', start);
      lines.push_back(all.substr(start, end == std::string::npos ? std::string::npos : end - start));
      if (end == std::string::npos) break;
      start = end + 1;
    }
    return lines;
  }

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
    std::vector<jchar> units(value.begin(), value.end());
    jstring s = env->NewString(units.data(), static_cast<jsize>(units.size()));
    setObject(field, "Ljava/lang/String;", s);
    env->DeleteLocalRef(s);
  }
  void setString(const char* field, const std::string& ascii) {
    setString(field, std::u16string(ascii.begin(), ascii.end()));
  }
  void setNullString(const char* field) { setObject(field, "Ljava/lang/String;", nullptr); }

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
    return std::exchange(_lines, {});
  }

 private:
  std::mutex _mutex;
  Lines _lines;
};

// Every bridge operation with fixed arguments; the answer as text ("" for void operations).
using Operation = std::function<std::string(HostBridge&)>;
const std::map<std::string, Operation>& operations();

// What a host that cannot serve an operation makes it answer.
std::string defaultAnswer(const std::string& op);

bool isStatic(const std::string& op);

struct Expected {
  std::string op;
  std::string answer;
  Lines calls;  // as the double recorded them
  Lines logs;
};

// The full double with answers that differ from the defaults, so a default cannot pass for one.
const std::vector<Expected>& fullDoubleCalls();

class JniBridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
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
    if (env->ExceptionCheck()) {
      env->ExceptionDescribe();
      env->ExceptionClear();
      ADD_FAILURE() << "the bridge left a Java exception pending";
    }
  }

  // Runs each row's operation on the bridge and compares answer, recorded calls and log.
  void expectTable(HostBridge& bridge, JavaDouble* recorder, const std::vector<Expected>& table) {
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

}  // namespace jnitest
