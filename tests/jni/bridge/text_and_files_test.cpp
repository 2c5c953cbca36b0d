// The ride log's export of several files and its rename: shareFiles hands every path over as one
// array; askText's answer comes back through TextEntered on another thread and reaches `done` on
// the frame thread, once, and only for the question it answers.
#include <thread>

#include "bridge/JniTestSupport.h"
#include "engine/platform/MainQueue.h"

namespace {
using namespace jnitest;

// What each question's `done` received, and on which thread.
struct Answers {
  std::mutex mutex;
  std::vector<std::pair<std::string, std::thread::id>> got;

  std::function<void(const std::string&)> recorder(const std::string& question) {
    return [this, question](const std::string& text) {
      std::lock_guard<std::mutex> lock(mutex);
      got.emplace_back(question + ": " + text, std::this_thread::get_id());
    };
  }
  Lines texts() {
    std::lock_guard<std::mutex> lock(mutex);
    Lines out;
    for (const auto& [text, thread] : got) out.push_back(text);
    return out;
  }
};

class TextAndFilesTest : public JniBridgeTest {
 protected:
  void SetUp() override {
    JniBridgeTest::SetUp();
    engine::MainQueue::clear();
  }
  void TearDown() override {
    engine::MainQueue::clear();
    JniBridgeTest::TearDown();
  }

  // One frame's drain of the main-thread queue, on a thread that plays the frame thread.
  static std::thread::id drainOnFrameThread() {
    std::thread::id id;
    std::thread frame([&id] {
      id = std::this_thread::get_id();
      engine::MainQueue::drain();
    });
    frame.join();
    return id;
  }

  // An answer the host sends by itself (null: cancelled), on the test's thread.
  void enterText(const char16_t* text) {
    JNIEnv* env = mainEnv();
    jstring s = nullptr;
    if (text) {
      const std::u16string units(text);
      std::vector<jchar> chars(units.begin(), units.end());
      s = env->NewString(chars.data(), static_cast<jsize>(chars.size()));
    }
    full.callStatic("enterText", "(Ljava/lang/String;)V", s);
    if (s) env->DeleteLocalRef(s);
  }

  void answerFromDialog(const char16_t* typed) {
    full.setBool("answersText", true);
    if (typed) {
      full.setString("typedText", std::u16string(typed));
    } else {
      full.setNullString("typedText");
    }
  }
  void awaitDialog() { full.callStatic("awaitDialog", "()V"); }

  Answers answers;
};

TEST_F(TextAndFilesTest, ShareFilesHandsOverEveryPathInOrder) {
  JniHostBridge bridge(gVm, kFull);
  std::vector<std::string> many;
  for (int i = 0; i < 300; ++i) many.push_back("rides/ride " + std::to_string(i) + ".csv");
  struct Case {
    const char* name;
    std::vector<std::string> paths;
  } cases[] = {
      {"one", {"/data/rides/2026-12-24 21.05.csv"}},
      {"a ride and its track", {"rides/a.csv", "export/a.gpx"}},
      {"names in other scripts", {"rides/小米 早上.csv", "rides/😀 é.csv", "rides/b.csv"}},
      {"the whole log", many},
      {"none", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string joined;
    for (const std::string& p : c.paths) joined += (joined.empty() ? "" : " | ") + p;
    full.takeCalls();
    logs.take();
    EXPECT_TRUE(bridge.shareFiles(c.paths));
    EXPECT_EQ(full.takeCalls(), (Lines{"GetInstance()", "shareFiles(" + joined + ")"}));
    EXPECT_EQ(logs.take(), Lines{});
  }
}

TEST_F(TextAndFilesTest, AnswerReachesDoneOnTheFrameThreadExactlyOnce) {
  JniHostBridge bridge(gVm, kFull);
  answerFromDialog(u"Morning ride 小米 😀");
  full.takeCalls();
  ASSERT_TRUE(bridge.askText("Rename", "Ride 1", answers.recorder("rename")));
  EXPECT_EQ(full.takeCalls(), (Lines{"GetInstance()", "askText(Rename, Ride 1)"}));
  awaitDialog();
  // The dialog's thread has answered: nothing runs until the frame drains its queue.
  EXPECT_EQ(answers.texts(), Lines{});

  const std::thread::id frame = drainOnFrameThread();
  ASSERT_EQ(answers.texts(), Lines{"rename: Morning ride 小米 😀"});
  EXPECT_EQ(answers.got[0].second, frame);
  drainOnFrameThread();
  EXPECT_EQ(answers.texts(), Lines{"rename: Morning ride 小米 😀"});

  // The answer ended the question: a second one (a double tap on OK) is dropped.
  logs.take();
  enterText(u"again");
  drainOnFrameThread();
  EXPECT_EQ(answers.texts(), Lines{"rename: Morning ride 小米 😀"});
  EXPECT_EQ(logs.take(), Lines{"TextEntered: no question pending, answer dropped"});
}

TEST_F(TextAndFilesTest, CancelCallsNothingAndEndsTheQuestion) {
  JniHostBridge bridge(gVm, kFull);
  answerFromDialog(nullptr);
  ASSERT_TRUE(bridge.askText("Rename", "Ride 1", answers.recorder("rename")));
  awaitDialog();
  logs.take();
  drainOnFrameThread();
  EXPECT_EQ(answers.texts(), Lines{});
  EXPECT_EQ(logs.take(), Lines{});

  enterText(u"late");
  drainOnFrameThread();
  EXPECT_EQ(answers.texts(), Lines{});
  EXPECT_EQ(logs.take(), Lines{"TextEntered: no question pending, answer dropped"});
}

TEST_F(TextAndFilesTest, EachAnswerGoesToTheQuestionPendingWhenItArrives) {
  JniHostBridge bridge(gVm, kFull);
  // A second question replaces the first.
  ASSERT_TRUE(bridge.askText("Rename", "A", answers.recorder("first")));
  ASSERT_TRUE(bridge.askText("Rename", "B", answers.recorder("second")));
  enterText(u"typed");
  drainOnFrameThread();
  EXPECT_EQ(answers.texts(), Lines{"second: typed"});

  // An answer already on its way belongs to the question it answered, even when the frame asks
  // another before it drains.
  ASSERT_TRUE(bridge.askText("Rename", "C", answers.recorder("third")));
  enterText(u"for the third");
  ASSERT_TRUE(bridge.askText("Rename", "D", answers.recorder("fourth")));
  drainOnFrameThread();
  EXPECT_EQ(answers.texts(), (Lines{"second: typed", "third: for the third"}));
  enterText(u"for the fourth");
  drainOnFrameThread();
  EXPECT_EQ(answers.texts(), (Lines{"second: typed", "third: for the third", "fourth: for the fourth"}));
}

TEST_F(TextAndFilesTest, AQuestionThatCannotBeAskedLeavesThePendingOne) {
  {
    JniHostBridge bridge(gVm, kFull);
    ASSERT_TRUE(bridge.askText("Rename", "A", answers.recorder("asked")));
    full.setString("throwIn", std::string("askText"));
    logs.take();
    EXPECT_FALSE(bridge.askText("Rename", "B", answers.recorder("thrown")));
    EXPECT_EQ(logs.take(), Lines{"exception in askText: java.lang.IllegalStateException: scripted failure in askText"});
    full.setString("throwIn", std::string());
    enterText(u"typed");
    drainOnFrameThread();
    EXPECT_EQ(answers.texts(), Lines{"asked: typed"});

    // A question still open when its bridge goes away is dropped with it.
    ASSERT_TRUE(bridge.askText("Rename", "C", answers.recorder("orphan")));
  }
  JniHostBridge next(gVm, kFull);
  logs.take();
  enterText(u"late");
  drainOnFrameThread();
  EXPECT_EQ(answers.texts(), Lines{"asked: typed"});
  EXPECT_EQ(logs.take(), Lines{"TextEntered: no question pending, answer dropped"});
}

}  // namespace
