// The connect-failed box tells the truth: while the app searches for the vehicle in the
// background it says so and holds "Stop searching" inside its panel; stopping gives back the
// scene's "Connection failed" box.
#include "ui/UiFixture.h"

#include "app/GameStrings.h"
#include "engine/platform/FileUtils.h"
#include "engine/ui/Text.h"

namespace {

class ConnectFailBox : public uitest::UiFixture {};

// Takes the node's local origin to world space but its content size as it stands, so the rectangle
// matches the drawn area only while neither the node nor its ancestors are scaled or rotated.
engine::Rect worldBox(engine::Node* n) {
  const engine::Vec2 o = n->convertToWorldSpace({0, 0});
  return engine::Rect(o.x, o.y, n->getContentSize().width, n->getContentSize().height);
}

TEST_F(ConnectFailBox, SaysItIsStillSearchingAndKeepsStopInsideThePanel) {
  // The strings must be loaded before riderText is compared below. If the key were missing, title
  // and expectation could both be empty and still match, which is why the text is also checked to
  // be non-empty.
  LoadGameStringFile(engine::FileUtils::getInstance()->fullPathForFilename(GameStringFileName(false)));
  start();
  frames(2);
  engine::Node* box = ui_->_scan[0].stateNodes[3];
  ASSERT_NE(box, nullptr);
  auto* title = dynamic_cast<engine::ui::Text*>(box->getChildByName("text"));
  ASSERT_NE(title, nullptr);
  // Kept before the search changes the title, so the end of the test can tell that the scene's own
  // text came back.
  const std::string sceneTitle = title->getString();
  engine::Node* panel = box->getParent()->getChildByName("box");
  ASSERT_NE(panel, nullptr);

  ui_->EnterConnectPage(4);
  ui_->StartBackgroundSearch();
  EXPECT_EQ(title->getString(), riderText("still_searching"));
  EXPECT_FALSE(riderText("still_searching").empty());
  const engine::Rect inside = worldBox(panel);
  for (const char* name : {"rd_stopSearch", "retry", "text", "hint"}) {
    engine::Node* n = box->getChildByName(name);
    ASSERT_NE(n, nullptr) << name;
    EXPECT_TRUE(n->isVisible()) << name;
    // This gives the node's anchor point, not its outline, so a wide or tall node could still
    // stick out; the stop button's full height is therefore checked separately below.
    const engine::Vec2 c = n->convertToWorldSpaceAR({0, 0});
    EXPECT_TRUE(inside.containsPoint(c)) << name << " sits inside the box";
  }
  engine::Node* stop = box->getChildByName("rd_stopSearch");
  const engine::Rect s = worldBox(stop);
  EXPECT_GE(s.getMinY(), inside.getMinY()) << "Stop searching does not straddle the box's edge";
  EXPECT_LE(s.getMaxY(), inside.getMaxY());

  ui_->StopBackgroundSearch();
  EXPECT_EQ(title->getString(), sceneTitle);
  EXPECT_FALSE(stop->isVisible());
}
}  // namespace
