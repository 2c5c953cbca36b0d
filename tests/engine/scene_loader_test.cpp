/*
 * Writes small scene files into a temporary folder, loads them through SceneLoader and checks the
 * node trees that come out. A scene's text goes through FileUtils' search paths to the loader,
 * which makes each node from its kind or, if it has a class, through a custom reader registered
 * beforehand. Call-back names are then resolved by the nearest ancestor that is a handler. The
 * handlers here journal what they were asked and which call-backs ran, so tests fire listeners by
 * hand and compare the journals. Images are bare PNG headers, as only their sizes matter.
 */
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/ImageSize.h"
#include "engine/SceneLoader.h"
#include "engine/Sprite.h"
#include "engine/platform/FileUtils.h"
#include "engine/ui/Button.h"
#include "engine/ui/ImageView.h"
#include "engine/ui/ListView.h"
#include "engine/ui/LoadingBar.h"
#include "engine/ui/PageView.h"
#include "engine/ui/Slider.h"
#include "engine/ui/Text.h"
#include "engine_fixture.h"

using namespace engine;
namespace fs = std::filesystem;

namespace {
// Gives the 33 bytes of a PNG signature and its IHDR chunk, with no image data after them. The two
// sizes stand at bytes 16 to 23.
std::vector<uint8_t> pngHeader(uint32_t w, uint32_t h) {
  std::vector<uint8_t> b = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
  for (uint32_t v : {w, h})
    for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<uint8_t>(v >> s));
  // Each size went in with its highest byte first, as PNG stores it: 640 is 0x280 and became 0, 0,
  // 2, 128.
  b.insert(b.end(), {8, 6, 0, 0, 0, 0, 0, 0, 0});  // depth, colour type, ..., a dummy CRC
  return b;
}

// A handler node that names what it was asked for and hands out call-backs that journal.
class Handler : public Node, public WidgetCallbackHandler {
 public:
  // The new node is given to the autorelease pool, so the caller does not own the pointer; it
  // stays valid through the tree the node is added to.
  static Handler* create() {
    auto* h = new Handler();
    h->init();
    h->autorelease();
    return h;
  }
  std::function<void(Ref*, ui::TouchEventType)> onLocateTouchCallback(const std::string& name) override {
    // Noted before the name is judged, so a refused name shows up in the journal too.
    asked.push_back("touch:" + name);
    // One known name and an empty function for the rest lets a test see both a bound listener and
    // one that is not attached.
    if (name != "onTouchKnown") return nullptr;
    return [this, name](Ref*, ui::TouchEventType t) { calls.push_back(name + ":" + std::to_string(int(t))); };
  }
  std::function<void(Ref*)> onLocateClickCallback(const std::string& name) override {
    asked.push_back("click:" + name);
    // The call-back captures this handler, so it may run only while the handler's tree is alive.
    // Unlike the touch variant, it accepts any name.
    return [this, name](Ref*) { calls.push_back(name); };
  }
  std::function<void(Ref*, int)> onLocateEventCallback(const std::string& name) override {
    asked.push_back("event:" + name);
    // The code is joined to the name, so event code 0 for "onEvent" is journalled as "onEvent:0".
    return [this, name](Ref*, int code) { calls.push_back(name + ":" + std::to_string(code)); };
  }
  // Filled while a scene loads, in the order of the questions; calls, below, grows only when a
  // listener is run.
  std::vector<std::string> asked;
  std::vector<std::string> calls;
};

// Makes a Handler for whatever class it is registered under and keeps a record of each, so a test
// can reach the nodes without searching the tree.
class HandlerReader : public NodeReader {
 public:
  Node* createNode(const SceneNodeData& data) override {
    ++created;
    Handler* h = Handler::create();
    // The element's name and position reach the node through this call. A reader that left it out
    // would return a node that getChildByName can't find.
    applyCommonProperties(h, data);
    made.push_back(h);
    return h;
  }
  int created = 0;
  // In order of creation, a parent before the nodes inside it, so made[0] is the outermost. The
  // pointers are not retained and are good only as long as the tree.
  std::vector<Handler*> made;
};

// A custom class built on a kind of the format (a list that is also a callback handler) and one on
// a text: the builder must treat them as what they derive from, not by their element's kind.
class HandlerList : public ui::ListView, public WidgetCallbackHandler {
 public:
  static HandlerList* create() {
    auto* l = new HandlerList();
    l->init();
    l->autorelease();
    return l;
  }
  std::function<void(Ref*, ui::TouchEventType)> onLocateTouchCallback(const std::string&) override { return nullptr; }
  // Only clicks get a call-back here. It journals the bare name, which shows that the list itself
  // answered for its rows.
  std::function<void(Ref*)> onLocateClickCallback(const std::string& name) override {
    return [this, name](Ref*) { calls.push_back(name); };
  }
  std::function<void(Ref*, int)> onLocateEventCallback(const std::string&) override { return nullptr; }
  std::vector<std::string> calls;
};

// Adds nothing to Text but a type of its own, so that a dynamic_cast can prove the node came from
// the reader.
class BigText : public ui::Text {
 public:
  static BigText* create() {
    auto* t = new BigText();
    t->init();
    t->autorelease();
    return t;
  }
};

class DerivedKindsReader : public NodeReader {
 public:
  Node* createNode(const SceneNodeData& data) override {
    // The cast gives both branches one common type, as the two class pointers would not convert to
    // each other. A class name other than HandlerList yields a BigText.
    Node* n = data.className() == "HandlerList" ? static_cast<Node*>(HandlerList::create()) : BigText::create();
    // The elements that come here say kind Node, so list and text attributes can be applied only
    // by looking at what the node really is. Without this call itemsMargin, text and fontSize
    // would be lost.
    applyKindProperties(n, data);
    applyCommonProperties(n, data);
    return n;
  }
};
}  // namespace

class SceneLoaderTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    // The process id keeps test programs that run at the same time out of each other's folders.
    dir = fs::temp_directory_path() / ("rd_engine_scene_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    // The old search paths are saved before they are replaced. With the temporary folder as the
    // only path, a scene or image can be found only if a test wrote it.
    savedPaths = FileUtils::getInstance()->getSearchPaths();
    FileUtils::getInstance()->setSearchPaths({dir.string()});
    writeBytes("img/logo.png", pngHeader(120, 80));
  }
  // Undoes SetUp in reverse: the search paths stop pointing at the folder before it is deleted,
  // and the base fixture, which was set up first, goes last.
  void TearDown() override {
    FileUtils::getInstance()->setSearchPaths(savedPaths);
    fs::remove_all(dir);
    EngineTest::TearDown();
  }
  void writeBytes(const std::string& name, const std::vector<uint8_t>& bytes) {
    // Makes "img" on demand, so names with a folder in them work here.
    fs::create_directories((dir / name).parent_path());
    std::ofstream(dir / name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                      static_cast<std::streamsize>(bytes.size()));
  }
  void writeText(const std::string& name, const std::string& text) {
    // Makes no folders, so scene names must lie directly in the temporary folder. The stream is a
    // temporary and closes at the end of the statement, so the file is complete before a load
    // reads it.
    std::ofstream(dir / name, std::ios::binary) << text;
  }

  fs::path dir;
  std::vector<std::string> savedPaths;
};

TEST_F(SceneLoaderTest, BuildsKindsWithTheirPropertiesAndDefaults) {
  // Of all the images named here only img/logo.png exists, at 120 by 80. The others show that a
  // missing picture neither stops the load nor loses its node.
  writeText("s.csb", R"(<?xml version="1.0" encoding="UTF-8"?>
<Scene width="640" height="1136">
  <Node kind="PageView" name="rootPageView" width="640" height="1136">
    <Node kind="Layout" name="MainPage" width="640" height="1136" bgColor="10,20,30" bgOpacity="128">
      <Node kind="Sprite" name="MainMeter" image="img/logo.png" x="320" y="720" z="2" rotation="220.5"/>
      <Node kind="Sprite" name="missing" image="img/none.png"/>
      <Node kind="Text" name="SpeedNumber" text="12.5" font="msyh.ttf" fontSize="40" color="255,0,0"
            hAlign="center" visible="false" tag="7"/>
      <Node kind="Button" name="T_Lock" normal="img/logo.png" pressed="p.png" disabled="d.png" title="Lock"
            enabled="false" scale="0.5" anchorX="0" anchorY="1" opacity="102"/>
      <Node kind="Slider" name="setBar" bar="img/logo.png" ball="b.png" percent="150" maxPercent="8"
            width="400" height="30"/>
      <Node kind="ListView" name="SetList" width="640" height="300" itemsMargin="4">
        <Node kind="ImageView" name="row1" image="img/logo.png"/>
        <Node kind="ImageView" name="row2" image="img/logo.png"/>
      </Node>
      <Node kind="Node" name="group" scaleX="-1.3" scaleY="1.3"><Node kind="Node" name="leaf"/></Node>
    </Node>
    <Node kind="Layout" name="detailedInfo" width="640" height="1136"/>
  </Node>
</Scene>)");
  Node* root = SceneLoader::getInstance()->load("s.csb");
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->getContentSize(), Size(640, 1136));
  EXPECT_EQ(root->getAnchorPoint(), Vec2(0, 0));

  auto* pv = dynamic_cast<ui::PageView*>(root->getChildByName("rootPageView"));
  ASSERT_NE(pv, nullptr);
  // The two pages are MainPage and detailedInfo; what lies inside MainPage does not count as a
  // page.
  EXPECT_EQ(pv->getPages().size(), 2u) << "page elements become pages, in order";
  EXPECT_TRUE(pv->isClippingEnabled()) << "page views clip by default";
  auto* mainPage = dynamic_cast<ui::Layout*>(pv->getItem(0));
  ASSERT_NE(mainPage, nullptr);
  EXPECT_EQ(mainPage->getName(), "MainPage");
  EXPECT_EQ(mainPage->getBackGroundColor(), Color3B(10, 20, 30));
  EXPECT_EQ(mainPage->getBackGroundColorOpacity(), 128);
  EXPECT_FALSE(mainPage->isClippingEnabled());

  auto* meter = dynamic_cast<Sprite*>(root->getChildByPath("rootPageView/MainPage/MainMeter"));
  ASSERT_NE(meter, nullptr);
  EXPECT_EQ(meter->getContentSize(), Size(120, 80)) << "size from the PNG header";
  EXPECT_EQ(meter->getAnchorPoint(), Vec2(0.5f, 0.5f));
  EXPECT_EQ(meter->getPosition(), Vec2(320, 720));
  EXPECT_EQ(meter->getLocalZOrder(), 2);
  EXPECT_FLOAT_EQ(meter->getRotation(), 220.5f);
  auto* missing = dynamic_cast<Sprite*>(mainPage->getChildByName("missing"));
  ASSERT_NE(missing, nullptr);
  // A sprite whose image can't be found is still built, with an empty size, so look-ups by name
  // keep working.
  EXPECT_EQ(missing->getContentSize(), Size(0, 0));

  auto* speed = dynamic_cast<ui::Text*>(mainPage->getChildByName("SpeedNumber"));
  ASSERT_NE(speed, nullptr);
  EXPECT_EQ(speed->getString(), "12.5");
  EXPECT_EQ(speed->getFontName(), "msyh.ttf");
  EXPECT_FLOAT_EQ(speed->getFontSize(), 40);
  // The scene gives three colour parts; the fourth, alpha, comes out as 255.
  EXPECT_EQ(speed->getTextColor(), Color4B(255, 0, 0, 255));
  EXPECT_EQ(speed->getTextHorizontalAlignment(), TextHAlignment::CENTER);
  EXPECT_FALSE(speed->isVisible());
  EXPECT_EQ(speed->getTag(), 7);

  auto* lock = dynamic_cast<ui::Button*>(mainPage->getChildByName("T_Lock"));
  ASSERT_NE(lock, nullptr);
  EXPECT_EQ(lock->getNormalTextureName(), "img/logo.png");
  EXPECT_EQ(lock->getPressedTextureName(), "p.png");
  EXPECT_EQ(lock->getDisabledTextureName(), "d.png");
  EXPECT_EQ(lock->getTitleText(), "Lock");
  EXPECT_FALSE(lock->isEnabled());
  // A single "scale" reaches the X scale, while the group further down gives the two axes
  // separately.
  EXPECT_EQ(lock->getScaleX(), 0.5f);
  EXPECT_EQ(lock->getAnchorPoint(), Vec2(0, 1));
  EXPECT_EQ(lock->getOpacity(), 102);
  EXPECT_EQ(lock->getContentSize(), Size(120, 80));

  auto* bar = dynamic_cast<ui::Slider*>(mainPage->getChildByName("setBar"));
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(bar->getMaxPercent(), 8);
  // The element asks for 150 before it names 8 as the maximum, and the result must still be 8.
  EXPECT_EQ(bar->getPercent(), 8) << "percent clamped to the maximum";
  EXPECT_EQ(bar->getContentSize(), Size(400, 30)) << "explicit size wins over the image";

  auto* list = dynamic_cast<ui::ListView*>(mainPage->getChildByName("SetList"));
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->getItems().size(), 2u);
  EXPECT_FLOAT_EQ(list->getItemsMargin(), 4);
  EXPECT_TRUE(list->isClippingEnabled());
  EXPECT_NE(root->getChildByPath("rootPageView/MainPage/SetList/row2"), nullptr);

  Node* group = mainPage->getChildByName("group");
  ASSERT_NE(group, nullptr);
  // Compared exactly, since the text and the literal should give the same float. The minus sign,
  // which mirrors the node, has to survive.
  EXPECT_EQ(group->getScaleX(), -1.3f);
  EXPECT_EQ(group->getScaleY(), 1.3f);
  EXPECT_NE(group->getChildByName("leaf"), nullptr);
  // A path with an unknown name in the middle ends in null, even though a node called "leaf"
  // exists elsewhere under MainPage.
  EXPECT_EQ(root->getChildByPath("rootPageView/MainPage/nothing/leaf"), nullptr);
  EXPECT_EQ(root->getChildByName("MainMeter"), nullptr) << "look-up is by direct child only";
}

// A node of an image kind that the scene gives a whole size never needs its image's size, so
// building it must not even read the image's header; a partial or unreadable size still takes the
// missing side from the image. "late.png" is absent while the scene loads and written behind
// FileUtils' back afterwards: a name the load asked about stays a remembered miss, a name it never
// asked about is found.
TEST_F(SceneLoaderTest, ImageNodesOfAGivenSizeReadNoImageHeader) {
  struct Case {
    const char* element;
    Size size;
    // Whether the load is expected to look for the image. It is true as soon as one side is absent
    // or can't be read as a number.
    bool headerRead;
  };
  const Case cases[] = {
      {R"(<Node kind="ImageView" name="n" image="img/late.png" width="50" height="40"/>)", {50, 40}, false},
      {R"(<Node kind="Button" name="n" normal="img/late.png" width="50" height="40"/>)", {50, 40}, false},
      {R"(<Node kind="Slider" name="n" bar="img/late.png" ball="img/late.png" width="50" height="40"/>)", {50, 40}, false},
      {R"(<Node kind="LoadingBar" name="n" image="img/late.png" width="50" height="40"/>)", {50, 40}, false},
      {R"(<Node kind="ImageView" name="n" image="img/late.png" width="50"/>)", {50, 0}, true},
      {R"(<Node kind="ImageView" name="n" image="img/late.png" width="wide" height="40"/>)", {0, 40}, true},
      {R"(<Node kind="ImageView" name="n" image="img/late.png"/>)", {0, 0}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.element);
    // Each case needs the image both absent and not yet asked for. The purge forgets the look-ups
    // of the case before, which would otherwise decide this one's result.
    fs::remove(dir / "img/late.png");
    FileUtils::getInstance()->purgeCachedPaths();
    Node* root = SceneLoader::getInstance()->loadFromString(
        std::string(R"(<Scene width="640" height="1136">)") + c.element + "</Scene>", "s.csb");
    ASSERT_NE(root, nullptr);
    auto* widget = dynamic_cast<ui::Widget*>(root->getChildByName("n"));
    ASSERT_NE(widget, nullptr);
    EXPECT_EQ(widget->getContentSize(), c.size);
    // One given side is enough to stop the widget from adapting to its image: with only width="50"
    // the size is 50 by 0 here and the flag is off. It stays on only in the last case, which gives
    // neither.
    EXPECT_EQ(widget->isIgnoreContentAdaptWithSize(), c.size == Size(0, 0)) << "a scene size keeps the widget at it";
    writeBytes("img/late.png", pngHeader(7, 9));
    Size s;
    // The probe for the load's behaviour. With both sides given nobody asked for the file, so it
    // is found now and this returns true. With only a width the load asked, the miss is
    // remembered, and it returns false although the file now exists.
    EXPECT_EQ(readPngSize("img/late.png", &s), !c.headerRead);
  }

  // With the image present, the sides the scene leaves out come from the image.
  FileUtils::getInstance()->purgeCachedPaths();
  Node* root = SceneLoader::getInstance()->loadFromString(R"(<Scene width="640" height="1136">
  <Node kind="ImageView" name="w" image="img/logo.png" width="50"/>
  <Node kind="Button" name="h" normal="img/logo.png" width="nan" height="40"/>
  <Node kind="Slider" name="both" bar="img/logo.png" width="50" height="40"/>
</Scene>)", "s.csb");
  ASSERT_NE(root, nullptr);
  // The width of 50 is the scene's and the height of 80 is the logo's.
  EXPECT_EQ(root->getChildByName("w")->getContentSize(), Size(50, 80));
  // "nan" is no usable width, but it must not disturb the height given next to it. The width is
  // left unchecked.
  EXPECT_EQ(root->getChildByName("h")->getContentSize().height, 40);
  EXPECT_EQ(root->getChildByName("both")->getContentSize(), Size(50, 40));

  // A sprite of a given size: the header is read only when someone asks whether the image exists.
  fs::remove(dir / "img/late.png");
  FileUtils::getInstance()->purgeCachedPaths();
  root = SceneLoader::getInstance()->loadFromString(R"(<Scene width="640" height="1136">
  <Node kind="Sprite" name="sized" image="img/late.png" width="50" height="40"/>
  <Node kind="Sprite" name="half" image="img/logo.png" height="40"/>
  <Node kind="Sprite" name="gone" image="img/none.png" width="5" height="6"/>
</Scene>)", "s.csb");
  ASSERT_NE(root, nullptr);
  // Written after the load and before the first hasImageSize() call. Had the sprite looked for its
  // image while it was built, the miss would be remembered and the check below would fail.
  writeBytes("img/late.png", pngHeader(7, 9));
  auto* sized = dynamic_cast<Sprite*>(root->getChildByName("sized"));
  auto* half = dynamic_cast<Sprite*>(root->getChildByName("half"));
  auto* gone = dynamic_cast<Sprite*>(root->getChildByName("gone"));
  ASSERT_TRUE(sized && half && gone);
  EXPECT_EQ(sized->getContentSize(), Size(50, 40));
  EXPECT_EQ(sized->getTextureName(), "img/late.png");
  EXPECT_TRUE(sized->hasImageSize()) << "looked at only now, after the file appeared";
  // Only the height was given, so the width of 120 comes from the logo.
  EXPECT_EQ(half->getContentSize(), Size(120, 40));
  EXPECT_TRUE(half->hasImageSize());
  // An image that does not exist leaves the given size as it is; hasImageSize() is what tells the
  // two situations apart.
  EXPECT_EQ(gone->getContentSize(), Size(5, 6));
  EXPECT_FALSE(gone->hasImageSize());

  // The same rule for code: a widget of a fixed size opens no image file; adaptation on again, the
  // next image sets the size.
  fs::remove(dir / "img/late.png");
  FileUtils::getInstance()->purgeCachedPaths();
  ui::ImageView* view = ui::ImageView::create();
  // Adaptation is turned off before the size is set, so that the 3 by 4 counts as fixed and the
  // texture loaded next leaves it alone.
  view->ignoreContentAdaptWithSize(false);
  view->setContentSize(Size(3, 4));
  view->loadTexture("img/late.png");
  EXPECT_EQ(view->getContentSize(), Size(3, 4));
  EXPECT_EQ(view->getTextureName(), "img/late.png");
  writeBytes("img/late.png", pngHeader(7, 9));
  view->ignoreContentAdaptWithSize(true);
  // The same name is loaded again, now with adaptation on. The 7 by 9 can appear only if the first
  // loadTexture() never asked for the file, as that miss would have been remembered.
  view->loadTexture("img/late.png");
  EXPECT_EQ(view->getContentSize(), Size(7, 9));
}

TEST_F(SceneLoaderTest, CustomReaderByClassAndCallbacksThroughTheNearestHandler) {
  HandlerReader reader;
  // The key is the class name with "Reader" added. The factory returns the test's own local
  // reader, so each test that uses this class registers its reader before it loads a scene.
  SceneLoader::getInstance()->registerCustomReader("TriggerLogicReader", [&reader] { return &reader; });
  writeText("s.csb", R"(<Scene width="640" height="1136">
  <Node kind="Node" name="outer" class="TriggerLogic" x="5">
    <Node kind="Button" name="b1" width="10" height="10" callbackType="Click" callbackName="onClickSet"/>
    <Node kind="Layout" name="panel">
      <Node kind="Node" name="inner" class="TriggerLogic">
        <Node kind="Layout" name="deep">
          <Node kind="Slider" name="s1" callbackType="Touch" callbackName="onTouchKnown"/>
          <Node kind="Slider" name="s2" callbackType="Touch" callbackName="onTouchUnknown"/>
          <Node kind="PageView" name="pv" callbackType="Event" callbackName="onEvent"/>
        </Node>
      </Node>
    </Node>
  </Node>
  <Node kind="Button" name="orphan" callbackType="Click" callbackName="onClickSet"/>
</Scene>)");
  Node* root = SceneLoader::getInstance()->load("s.csb");
  ASSERT_NE(root, nullptr);
  // Two elements carry the class. They are made from the outside in, which is why made[0] is
  // "outer" and made[1] is "inner".
  ASSERT_EQ(reader.created, 2);
  Handler* outer = reader.made[0];
  Handler* inner = reader.made[1];
  EXPECT_EQ(outer->getName(), "outer");
  EXPECT_EQ(outer->getPositionX(), 5) << "the reader applied the common properties";
  EXPECT_EQ(root->getChildByName("outer"), outer);

  // The button "orphan" asks for the same name but has no handler above it, so "outer" holds one
  // question and not two.
  EXPECT_EQ(outer->asked, (std::vector<std::string>{"click:onClickSet"}));
  EXPECT_EQ(inner->asked, (std::vector<std::string>{"touch:onTouchKnown", "touch:onTouchUnknown", "event:onEvent"}))
      << "the nearest handler ancestor is asked, once per widget";

  // The first button sits right under "outer"; the other widgets lie below "inner", with a plain
  // Layout in between that the search for a handler has to pass.
  auto* b1 = dynamic_cast<ui::Button*>(outer->getChildByName("b1"));
  auto* s1 = dynamic_cast<ui::Slider*>(root->getChildByPath("outer/panel/inner/deep/s1"));
  auto* s2 = dynamic_cast<ui::Slider*>(root->getChildByPath("outer/panel/inner/deep/s2"));
  auto* pv = dynamic_cast<ui::PageView*>(root->getChildByPath("outer/panel/inner/deep/pv"));
  auto* orphan = dynamic_cast<ui::Button*>(root->getChildByName("orphan"));
  ASSERT_TRUE(b1 && s1 && s2 && pv && orphan);
  ASSERT_TRUE(b1->getClickEventListener());
  // Listeners are called directly, without simulated touches, so this tests the binding and not
  // the touch handling.
  b1->getClickEventListener()(b1);
  ASSERT_TRUE(s1->getTouchEventListener());
  s1->getTouchEventListener()(s1, ui::TouchEventType::ENDED);
  EXPECT_FALSE(s2->getTouchEventListener()) << "an empty handler attaches nothing";
  ASSERT_TRUE(pv->getEventListener());
  pv->getEventListener()(pv, 0);
  EXPECT_FALSE(orphan->getClickEventListener()) << "no handler ancestor: no call-back";
  EXPECT_EQ(outer->calls, (std::vector<std::string>{"onClickSet"}));
  // The 2 is the number of TouchEventType::ENDED and the 0 is the event code passed above. The
  // slider "s2" adds nothing because its name was refused.
  EXPECT_EQ(inner->calls, (std::vector<std::string>{"onTouchKnown:2", "onEvent:0"}));
}

TEST_F(SceneLoaderTest, CustomClassesGetWhatTheirBaseKindGets) {
  DerivedKindsReader reader;
  // One reader serves both classes and tells them apart by className(), so it is registered under
  // two names.
  SceneLoader::getInstance()->registerCustomReader("HandlerListReader", [&reader] { return &reader; });
  SceneLoader::getInstance()->registerCustomReader("BigTextReader", [&reader] { return &reader; });
  // The elements' kinds say Node: what counts is the class the reader made.
  writeText("s.csb", R"(<Scene width="640" height="1136">
  <Node kind="Node" class="HandlerList" name="list" itemsMargin="6" width="100" height="50">
    <Node kind="ImageView" name="row" callbackType="Click" callbackName="onClickRow"/>
    <Node kind="Node" name="notAWidget"/>
  </Node>
  <Node kind="Node" class="BigText" name="big" text="hello" fontSize="30" width="80" height="20"/>
  <Node kind="ListView" name="plainList"><Node kind="Layout" name="item"/></Node>
</Scene>)");
  Node* root = SceneLoader::getInstance()->load("s.csb");
  ASSERT_NE(root, nullptr);
  auto* list = dynamic_cast<HandlerList*>(root->getChildByName("list"));
  ASSERT_NE(list, nullptr);
  EXPECT_FLOAT_EQ(list->getItemsMargin(), 6) << "list attributes applied to the derived class";
  ASSERT_EQ(list->getItems().size(), 1u) << "a widget child is an item, the plain node is not";
  EXPECT_EQ(list->getItems()[0]->getName(), "row");
  // The plain node is kept out of the items but must not be lost: it is still a child of the list.
  EXPECT_NE(list->getChildByName("notAWidget"), nullptr);
  ASSERT_TRUE(list->getItems()[0]->getClickEventListener()) << "bound through the list itself";
  // The list is a handler itself and therefore the nearest one above its row, so the click ends up
  // in its own journal.
  list->getItems()[0]->getClickEventListener()(list->getItems()[0]);
  EXPECT_EQ(list->calls, (std::vector<std::string>{"onClickRow"}));

  auto* big = dynamic_cast<BigText*>(root->getChildByName("big"));
  ASSERT_NE(big, nullptr);
  EXPECT_EQ(big->getString(), "hello");
  EXPECT_FLOAT_EQ(big->getFontSize(), 30);
  EXPECT_EQ(big->getTextAreaSize(), Size(80, 20)) << "a text's size is its text area";
  EXPECT_EQ(big->getAnchorPoint(), Vec2(0, 0)) << "the anchor default follows the element's kind";

  // The same rule for a list that comes from its kind alone, as a comparison with the custom one.
  auto* plain = dynamic_cast<ui::ListView*>(root->getChildByName("plainList"));
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(plain->getItems().size(), 1u);
}

TEST_F(SceneLoaderTest, SceneRootWithAClassBindsWidgetsDirectlyUnderPages) {
  HandlerReader reader;
  SceneLoader::getInstance()->registerCustomReader("TriggerLogicReader", [&reader] { return &reader; });
  writeText("s.csb", R"(<Scene width="640" height="1136" class="TriggerLogic">
  <Node kind="PageView" name="pv" touchEnabled="false">
    <Node kind="Layout" name="page0">
      <Node kind="Button" name="T_Limit" callbackType="Click" callbackName="onClickLimit"/>
    </Node>
  </Node>
</Scene>)");
  Node* root = SceneLoader::getInstance()->load("s.csb");
  ASSERT_NE(root, nullptr);
  // Only the root has a class, so the reader runs once, and the widgets inside it must find their
  // handler in the root.
  ASSERT_EQ(reader.created, 1);
  EXPECT_EQ(root, reader.made[0]) << "the root itself comes from the reader";
  EXPECT_EQ(root->getContentSize().width, 640);
  EXPECT_EQ(root->getPositionX(), 0);
  auto* b = dynamic_cast<ui::Button*>(root->getChildByPath("pv/page0/T_Limit"));
  ASSERT_NE(b, nullptr) << "no node between the page and its button";
  ASSERT_TRUE(b->getClickEventListener());
  // The page view has its touches switched off. That does not keep the button inside it from being
  // bound.
  b->getClickEventListener()(b);
  EXPECT_EQ(reader.made[0]->calls, (std::vector<std::string>{"onClickLimit"}));
}

TEST_F(SceneLoaderTest, ABoundCallbackMakesAnImageViewTappableUnlessTheSceneSaysOtherwise) {
  HandlerReader reader;
  SceneLoader::getInstance()->registerCustomReader("TriggerLogicReader", [&reader] { return &reader; });
  writeText("s.csb", R"(<Scene width="640" height="1136" class="TriggerLogic">
  <Node kind="ImageView" name="icon" callbackType="Click" callbackName="onClickCarIon"/>
  <Node kind="ImageView" name="off" touchEnabled="false" callbackType="Click" callbackName="onClickCarIon"/>
  <Node kind="ImageView" name="plain"/>
</Scene>)");
  Node* root = SceneLoader::getInstance()->load("s.csb");
  ASSERT_NE(root, nullptr);
  // Cast to Widget, the class that holds the touch switch. "icon" says nothing about touches and
  // is switched on by its call-back, "off" keeps the false from the scene, and "plain" has no
  // call-back to switch it on.
  auto* icon = dynamic_cast<ui::Widget*>(root->getChildByName("icon"));
  auto* off = dynamic_cast<ui::Widget*>(root->getChildByName("off"));
  auto* plain = dynamic_cast<ui::Widget*>(root->getChildByName("plain"));
  ASSERT_TRUE(icon && off && plain);
  EXPECT_TRUE(icon->isTouchEnabled());
  EXPECT_FALSE(off->isTouchEnabled());
  EXPECT_FALSE(plain->isTouchEnabled()) << "image views take no touches by default";
}

TEST_F(SceneLoaderTest, ClassWithoutReaderFallsBackToItsKind) {
  // "Nope" is looked up as "NopeReader". When that fails the load goes on with the kind, so the
  // node is an ordinary Layout, and the log names the reader that was looked for.
  writeText("s.csb", R"(<Scene width="640" height="1136"><Node kind="Layout" name="x" class="Nope"/></Scene>)");
  Node* root = SceneLoader::getInstance()->load("s.csb");
  ASSERT_NE(root, nullptr);
  EXPECT_NE(dynamic_cast<ui::Layout*>(root->getChildByName("x")), nullptr);
  EXPECT_TRUE(logged("no reader NopeReader"));
}

TEST_F(SceneLoaderTest, MissingAndBrokenFilesGiveNullWithALogLine) {
  struct Case {
    const char* name;
    const char* content;  // nullptr: no file at all
    const char* logPart;
  };
  const Case cases[] = {
      {"absent.csb", nullptr, "can't find absent.csb"},
      {"truncated.csb", "<Scene width=\"640\"><Node kind=\"Node\" name=\"a\">", "can't parse truncated.csb"},
      {"empty.csb", "", "can't parse empty.csb"},
      {"wrongroot.csb", "<Page><Node kind=\"Node\"/></Page>", "wrongroot.csb has no <Scene> root"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Tests the pointer and not the text: "" still writes an empty file, which is a parse failure,
    // while nullptr writes none, which is a failed search.
    if (c.content) writeText(c.name, c.content);
    // Cleared for each case, so that a line from the case before can't satisfy the check.
    logLines.clear();
    EXPECT_EQ(SceneLoader::getInstance()->load(c.name), nullptr);
    // back() must not be called on an empty vector, so the failure message chooses its text first.
    EXPECT_TRUE(logged(c.logPart)) << (logLines.empty() ? "no log line" : logLines.back());
  }
}

TEST_F(SceneLoaderTest, UnknownKindGivesAPlainNodeAndKeepsItsChildren) {
  writeText("s.csb", R"(<Scene width="1" height="1"><Node kind="Gadget" name="g"><Node kind="Text" name="t"/></Node></Scene>)");
  Node* root = SceneLoader::getInstance()->load("s.csb");
  ASSERT_NE(root, nullptr);
  ASSERT_NE(root->getChildByName("g"), nullptr);
  // The child is still built as a Text under the node that stands in for the unknown kind.
  EXPECT_NE(dynamic_cast<ui::Text*>(root->getChildByPath("g/t")), nullptr);
  EXPECT_TRUE(logged("unknown kind \"Gadget\""));
}

TEST(ImageSize, ReadsIhdrAndRejectsWhatIsNotAPng) {
  Size s;
  ASSERT_TRUE(parsePngSize(pngHeader(640, 1136), &s));
  EXPECT_EQ(s, Size(640, 1136));
  auto bytes = pngHeader(3, 4);
  // The height ends at byte 23, so every length from 0 to 23 is too short to hold both sizes. The
  // remaining 9 bytes of the header are not part of this check.
  for (size_t cut = 0; cut < 24; ++cut) {
    std::vector<uint8_t> shortBytes(bytes.begin(), bytes.begin() + static_cast<long>(cut));
    EXPECT_FALSE(parsePngSize(shortBytes, &s)) << "cut at " << cut;
  }
  auto badSig = bytes;
  // Byte 1 is the 'P' of the signature; the sizes behind it stay valid, so only the signature can
  // be the reason for the refusal.
  badSig[1] = 'X';
  EXPECT_FALSE(parsePngSize(badSig, &s));
  auto zero = pngHeader(0, 10);
  EXPECT_FALSE(parsePngSize(zero, &s));
  // 0x80000000 is 2147483648, one more than the largest side PNG allows and than a signed 32-bit
  // number can hold.
  auto huge = pngHeader(0x80000000u, 1);
  EXPECT_FALSE(parsePngSize(huge, &s));
}
