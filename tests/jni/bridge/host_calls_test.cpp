// Each host method is called on the activity with its name, signature and arguments, and its
// answer comes back unchanged.
#include "bridge/JniTestSupport.h"

#include <climits>
#include <functional>

namespace {
using namespace jnitest;

TEST_F(JniBridgeTest, EachOperationCallsTheActivityWithItsSignatureAndArguments) {
  JniHostBridge bridge(gVm, kFull);
  ASSERT_TRUE(bridge.hasActivityClass());
  ASSERT_TRUE(bridge.nativesRegistered());
  // expectTable walks only the expected rows, so an operation without a row would go untested;
  // equal sizes catch that.
  ASSERT_EQ(fullDoubleCalls().size(), operations().size());
  expectTable(bridge, &full, fullDoubleCalls());
}

TEST_F(JniBridgeTest, BooleanAnswersComeFromTheActivity) {
  JniHostBridge bridge(gVm, kFull);
  // Both values are needed because one alone could be a default: initBluetooth falls back to true
  // and IsConnected to false.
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
  // The values run from 0xEC (236) to 0xFF (236 + 19 = 255), and all of them are negative as Java
  // bytes.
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
    // For the empty case data() may be null. With a count of 0 that is still a valid call, and
    // Java receives an empty array.
    bridge.SendMessage(c.bytes.data(), static_cast<int>(c.bytes.size()));
    EXPECT_EQ(full.takeCalls(), (Lines{"GetInstance()", c.recorded}));
  }

  // A negative count never reaches the host.
  full.takeCalls();
  logs.take();
  // The pointer is valid here, so the count alone causes the refusal. It comes before the instance
  // is fetched: not even "GetInstance()" is recorded.
  bridge.SendMessage(twenty.data(), -1);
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
         // 1 << 40 is 1099511627776, which would become 0 if the value were cut to 32 bits on its
         // way to Java's long. The int64_t operand is needed because shifting an int that far is
         // undefined.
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
    // Only the last line is compared, because ConnectBLE is preceded by "GetInstance()" while the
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

  // The same bridge recovers without being rebuilt, since it asks for the instance on each such
  // call.
  full.setNewInstance();
  bridge.FinshScanBLE();
  EXPECT_EQ(full.takeCalls(), (Lines{"GetInstance()", "FinshScanBLE()"}));
  EXPECT_EQ(logs.take(), Lines{});
}

TEST_F(JniBridgeTest, ScanListIsCutToTwoThousandBytesOnACharacterBoundary) {
  JniHostBridge bridge(gVm, kFull);
  // n ASCII letters take n bytes in UTF-8, so the character appended after them starts at a known
  // byte.
  auto as = [](size_t n) { return std::u16string(n, u'a'); };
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
  // The limit counts UTF-8 bytes, and a character that does not fit is dropped whole. After 1999
  // letters é would need bytes 2000 and 2001, so 1999 bytes remain. After 1997 letters 😀 would end
  // at byte 2001; it is dropped, and the "b" behind it is not pulled forward to fill the gap.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    full.setString("scanList", c.list);
    const std::string list = bridge.GetScanBleList();
    EXPECT_LE(list.size(), JniHostBridge::kScanListBytes);
    EXPECT_EQ(list, c.expected);
  }

  // A null list from Java reads as an empty one and is not an error.
  full.setNullString("scanList");
  EXPECT_EQ(bridge.GetScanBleList(), "");
}

TEST_F(JniBridgeTest, DeviceNamesReachJavaAsTheSameCharacters) {
  JniHostBridge bridge(gVm, kFull);
  struct Case {
    std::string name;
    std::string recorded;
  } cases[] = {
      {"小米-😀 é", "SetDefaultConn(小米-😀 é)"},
      {"", "SetDefaultConn()"},
      // Malformed UTF-8 (a stray continuation byte, a truncated sequence) becomes U+FFFD.
      {"A\x80" "B\xE5\xB0", "SetDefaultConn(A\xEF\xBF\xBD" "B\xEF\xBF\xBD\xEF\xBF\xBD)"},
  };
  // In the malformed case each bad byte gets its own U+FFFD: one for 0x80, and two for the
  // truncated pair 0xE5 0xB0. The literals are split before "B" because B is a hex digit and would
  // otherwise extend the escape.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.recorded);
    bridge.SetDefaultConn(c.name);
    // SetDefaultConn is static, so no "GetInstance()" line comes before it.
    EXPECT_EQ(full.takeCalls(), Lines{c.recorded});
  }
}

}  // namespace
