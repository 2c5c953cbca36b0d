// A host that lacks its instance, a method, GetInstance or the class, or that throws: the bridge
// logs, answers its defaults and leaves the VM clean.
#include "bridge/JniTestSupport.h"

namespace {
using namespace jnitest;

TEST_F(JniBridgeTest, MissingInstanceIsNeverCalledAndOperationsAnswerDefaults) {
  JniHostBridge bridge(gVm, kFull);
  // Class, methods and natives were resolved while the bridge was built; only the instance is gone
  // now.
  full.setInstanceNull();
  std::vector<Expected> table;
  for (const Expected& row : fullDoubleCalls()) {
    // Static methods need no instance and still run.
    if (isStatic(row.op)) {
      table.push_back(row);
    } else {
      // For initBluetooth this gives the answer "true", the single call "GetInstance()" and the
      // log line "_jobj == null".
      table.push_back({row.op, defaultAnswer(row.op), {"GetInstance()"}, {"_jobj == null"}});
    }
  }
  expectTable(bridge, &full, table);
}

TEST_F(JniBridgeTest, MissingMethodsAreLoggedAndSkippedWithDefaults) {
  JavaDouble bare(kBare);
  JniHostBridge bridge(gVm, kBare);
  // With the class found, the failures below can only come from the method look-ups.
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
                  {"openURL", "false", {"GetInstance()"}, {"not find openURL"}},
                  {"shareFiles", "false", {"GetInstance()"}, {"not find shareFiles"}},
                  {"askText", "false", {"GetInstance()"}, {"not find askText"}},
              });

  // The failed look-ups left the VM clean: another bridge works right after.
  JniHostBridge good(gVm, kFull);
  // A look-up that finds nothing leaves a NoSuchMethodError pending, and the next JNI calls would
  // trip over it if the bridge did not clear it.
  expectTable(good, &full, fullDoubleCalls());
}

TEST_F(JniBridgeTest, MissingGetInstanceOrClassAnswersDefaults) {
  for (const char* path : {kEmpty, kAbsent}) {
    SCOPED_TRACE(path);
    // Emptied before the bridge is built, because the constructor itself logs what it cannot find.
    logs.take();
    JniHostBridge bridge(gVm, path);
    // Comparing pointers is enough here, as path is copied from these very constants.
    if (path == kAbsent) {
      EXPECT_FALSE(bridge.hasActivityClass());
      EXPECT_EQ(logs.take(), Lines{std::string("not find class ") + kAbsent});
    } else {
      EXPECT_TRUE(bridge.hasActivityClass());
      // A class that exists is searched for all three natives, one log line each; an absent class
      // gives just the one line about the class.
      EXPECT_EQ(logs.take(),
                (Lines{"not find native ReadMsg", "not find native OnAccuracyChanged", "not find native TextEntered"}));
    }
    EXPECT_FALSE(bridge.nativesRegistered());
    std::vector<Expected> table;
    for (const auto& [op, run] : operations()) {
      // vibrateWithPattern is tested first because it is static too but has its own wording. Other
      // static operations name themselves, while instance operations stop earlier: ConnectBLE logs
      // "not find GetInstance".
      const std::string missing = op == "vibrateWithPattern" ? "not found vibrateWithPattern!"
                                  : isStatic(op)             ? "not find " + op
                                                             : "not find GetInstance";
      table.push_back({op, defaultAnswer(op), {}, {missing}});
    }
    // Without a recorder the recorded calls are not compared, only answers and logs.
    expectTable(bridge, nullptr, table);
  }
}

TEST_F(JniBridgeTest, JavaExceptionsAreLoggedClearedAndAnswerDefaults) {
  JniHostBridge bridge(gVm, kFull);
  for (const Expected& row : fullDoubleCalls()) {
    // Each round replaces the name, so one method throws at a time. The expected calls stay those
    // of a successful run, since the double records a call before it throws.
    full.setString("throwIn", row.op);
    expectTable(bridge, &full,
                {{row.op, defaultAnswer(row.op), row.calls,
                  {"exception in " + row.op + ": java.lang.IllegalStateException: scripted failure in " +
                   row.op}}});
  }

  // A throwing GetInstance counts as no instance.
  full.setString("throwIn", std::string("GetInstance"));
  // Two log lines are expected in this order: first the exception, then the missing instance that
  // follows from it.
  expectTable(bridge, &full,
              {{"IsConnected", "false", {"GetInstance()"},
                {"exception in GetInstance: java.lang.IllegalStateException: scripted failure in "
                 "GetInstance",
                 "_jobj == null"}}});

  full.setString("throwIn", std::string());
  // The bridge that met all these exceptions gives full answers again, so none of them left a
  // lasting state in it.
  expectTable(bridge, &full, fullDoubleCalls());
}

}  // namespace
