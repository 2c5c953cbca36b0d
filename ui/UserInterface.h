// UserInterface: the UI controller. One process-wide layer that loads the scene of the system
// language, keeps a reference to every scene node a page uses, runs the per-frame polling and the
// reconnect watchdog, navigates between pages and receives touches and keys. It is also the
// link's view of the UI (LinkHooks).
//
// Where the operations live (one class, many folders):
//   ui/UserInterface.cpp      creation, construction sequence, LinkHooks cells
//   ui/SceneLookup.cpp        the node look-ups and their start state
//   ui/Navigation.cpp         ToPage, GoBack, BackToMainPage, touch routing, keys
//   ui/FrameStep.cpp          the per-frame step: timers, watchdog, dispatch by app type and page
//   ui/MenuRows.cpp           AddMenuItem (the row classes are in ui/MenuRows.h)
//   device/Identification.cpp SetAppType, IsScooterIII, IsHaveUpdateG5, message flags
//   device/ScanConnect.cpp    scan, connect page, hand-over to the main page
//   dashboard/, settings/, update/  the pages
//
// Threads: frame thread, except the LinkHooks members marked "any thread".
#pragma once

#include <string>
#include <vector>

#include "engine/Layer.h"
#include "link/LinkHooks.h"
#include "ui/ControllerState.h"
#include "ui/SceneNodes.h"

// Link-state banner and the background search after the watchdog gives up (ui/LinkWatch.cpp).
struct LinkWatchState {
  std::atomic<uint32_t> _replyCount{0};  // accepted frames; the receive thread counts them
  uint32_t _seenReplies = 0;
  float _staleTime = 0;                  // seconds without a reply on a polling page
  int _watchedPage = -1;
  bool _linkLost = false;                // the banner shows
  engine::Node* _linkBanners[6] = {};    // both main pages, the four information pages
  bool _bgSearching = false;
  float _bgElapsed = 0;
  float _bgInterval = 0;
  float _bgCountdown = 0;
  float _bgScanTime = -1;                // >= 0 while a background scan listens
  engine::Node* _stopSearchButtons[2] = {};
};

class UserInterface : public engine::Layer,
                      public LinkHooks,
                      public IdentificationState,
                      public ConnectState,
                      public PollState,
                      public DashboardState,
                      public SettingsState,
                      public UpdateState,
                      public LinkWatchState {
 public:
  // ---- creation ------------------------------------------------------------------------------
  // Creates the controller on the first call (construction sequence below); null on failure.
  static UserInterface* getInstance();
  // Tests only: removes the controller from its parent, releases it, resets the process-wide
  // watchdog and poll values and unhooks it from the link, so the next getInstance() starts over.
  static void destroyInstanceForTests();
  // The instance if one exists, without creating it.
  static UserInterface* existingInstance();

  bool init() override;
  void update(float dt) override;
  bool onTouchBegan(engine::Touch* touch, engine::Event* event) override;
  void onTouchMoved(engine::Touch* touch, engine::Event* event) override;
  void onTouchEnded(engine::Touch* touch, engine::Event* event) override;
  void onKeyReleased(engine::KeyCode code, engine::Event* event) override;

  // ---- LinkHooks (any thread: appType, modelFlags, identification, IsHaveUpdateG5,
  // SetHaveReciveMsg, setReadAnswered) -------------------------------------------------------------
  // The flags come from the word SetAppType publishes (LinkHooks::identification), so that they
  // always belong to one name; the kart-kit flag is the main page's cell.
  int appType() const override { return _appType.load(std::memory_order_acquire); }
  ModelFlags modelFlags() const override {
    ModelFlags f = ident::flags(publishedIdentification());
    f.isKartKit = _isKartKit.load(std::memory_order_relaxed);
    return f;
  }
  bool IsHaveUpdateG5() override;
  void SetHaveReciveMsg(bool received) override;
  void SetAppType(const std::string& deviceName) override;
  void setReadAnswered(int addr, bool answered) override;
  void RefreshSetting(int reg) override;
  void RefreshSetting2(int reg, int kind) override;
  void RefreshSetting4(int reg) override;
  void RefreshSettingKDC(int reg) override;
  void onTouchToUpdate() override;

  // ---- device identification ---------------------------------------------------------------
  bool IsScooterIII();
  bool HaveReciveMsg();
  void ClearReciveMsgFlags();
  // Family-3 display-name rule: "H2Vorda" names of a renamed vehicle show as "Electric scooter …".
  std::string FamilyDisplayName(const std::string& name);
  bool readAnswered(int addr) const;

  // ---- navigation ----------------------------------------------------------------------------
  void ToPage(int page);
  void GoBack();
  void BackToMainPage();
  // Current index of the page view of the current app type (-1 without one).
  int currentPage() const;

  // ---- scan and connect ----------------------------------------------------------------------
  void EnterScanBLEMode();
  void ExitScanBLEMode(bool connecting);
  int ViewScanCar(const std::vector<std::string>& names);
  void EnterConnectPage(int state);
  void UpdateScanAndConnect(float dt);
  void ExitConnectPage();
  void SetLastConnDeviceName(const std::string& name);
  void SetCarSeriNumber(const std::string& text);
  bool isScanMode() const { return _scanMode; }
  // ---- link state and background search (ui/LinkWatch.cpp) ---------------------------------
  void SetUpLinkWatch();
  void WatchLinkState(float dt);
  void SetLinkLostShown(bool lost);
  void StartBackgroundSearch();
  void StopBackgroundSearch();
  void RunBackgroundSearch(float dt);
  void TryBackgroundConnect(int scanIndex);  // -1: the host has the link up already
  bool isBackgroundSearching() const { return _bgSearching; }
  bool isLinkLostShown() const { return _linkLost; }

  // ---- rows ------------------------------------------------------------------------------------
  void AddMenuItem(int time, int code, int value);

  // ---- main page (dashboard) -----------------------------------------------------------------
  void getMainPageNewDate(float dt);
  void getMainPageNewDate2(float dt);
  void getMainPageNewDate4(float dt);
  void RefreshMainPage(float dt);
  void RefreshMainPage2(float dt);
  void RefreshMainPage4(float dt);
  void UpdateAni(float dt);
  void RefreshLogo();
  void PauseUpdateButton();
  // ---- detailed information --------------------------------------------------------------------
  void EnterDetailedInfo();
  void BackToInfoPage();
  void getDetailedInfoNewDate(float dt);
  void getDetailedInfoNewDate2(float dt);
  void getDetailedInfoNewDate4(float dt);
  void RefreshInfo(float dt);
  void RefreshInfo2(float dt);
  void RefreshInfo3(float dt);
  void RefreshInfo4(float dt);
  // ---- faults and warnings ---------------------------------------------------------------------
  void CheckError(float dt);
  void CheckError4(float dt);
  std::string GetHXZ_Text(int code, int value);
  int GetMarkedWordsId(int code);   // families 1, 2; -1: no prompt
  int GetMarkedWordsId4(int code);  // family 3; -1: no prompt
  void ShowMarkedWords(int id);
  void ShowMarkedWords4(int id);
  void HideMarkedWords(int id);
  void HideMarkedWords4(int id);
  // ---- remote control ----------------------------------------------------------------------------
  void ToRemoteContralPage();
  void SetRemoteControlKey();
  void getRemoteContralNewDate(float dt);
  void RefreshRemoteContralPage(float dt);
  void OnAccuracyChanged(int x, int y);
  // Routes the host's tilt values to OnAccuracyChanged on the frame thread (construction).
  void ConnectTiltInput();
  // Writes the joystick (registers 123, 124) from the knob, or zero when nobody steers.
  void SendJoystickValue();
  // Touch branches of the pages that take touches (routing in onTouchBegan/Moved/Ended).
  bool JoystickTouchBegan(engine::Touch* touch);
  void JoystickTouchMoved(engine::Touch* touch);
  void JoystickTouchEnded(engine::Touch* touch);
  bool ColorWheelTouchBegan(engine::Touch* touch);
  void ColorWheelTouchMoved(engine::Touch* touch);
  void ColorWheelTouchEnded(engine::Touch* touch);
  bool GuideTouchBegan(engine::Touch* touch);
  void GuideTouchMoved(engine::Touch* touch);
  void GuideTouchEnded(engine::Touch* touch);
  // ---- update ----------------------------------------------------------------------------------
  void RefreshUpdatePage();
  void ShowUpdateTip(bool show);
  void FinishUpdate();
  void ToUpdateStep(int step, const std::string& text);
  void HideUpdateAPPPage();
  // Back (key or button) on the update page: closes it, except while the vehicle is flashed.
  void BackOnUpdatePage();
  void ToGetConfigFile();
  void ToGetVersionFile();
  void ToGetUpdateFile();
  void SetUpdateType(int type);
  void UpdateOK();
  // Answers of the update server (frame thread, through the HTTP client's completions).
  void GetVersionFileFinish(bool succeeded, int httpStatus, const std::vector<uint8_t>& body);
  void GetUpdateFileFinish(bool succeeded, int httpStatus, const std::vector<uint8_t>& body);
  void GetConfigFileFinish(bool succeeded, int httpStatus, const std::vector<uint8_t>& body);
  // ---- settings --------------------------------------------------------------------------------
  void EnterSetPage();
  void RefreshSettingMetric();
  void RefreshSettingMetric2();
  void onTouchTrainSpeed2(engine::Ref* sender, int phase);
  // Slider percent-changed listeners (sender, slider event code).
  void sliderEventNormalSpeed(engine::Ref* sender, int event);
  void sliderEventTrainSpeed(engine::Ref* sender, int event);
  void sliderEventTurnScale(engine::Ref* sender, int event);
  void sliderEventTrainSpeed2(engine::Ref* sender, int event);
  void sliderEventTurnScale2(engine::Ref* sender, int event);
  void sliderEventRidingScale(engine::Ref* sender, int event);
  void sliderEventPowerBalance(engine::Ref* sender, int event);
  void sliderEventRidingBalance(engine::Ref* sender, int event);
  void sliderEventMaxSpeed(engine::Ref* sender, int event);
  void sliderEventLimitSpeed4_1(engine::Ref* sender, int event);
  void sliderEventLimitSpeed4_2(engine::Ref* sender, int event);
  void sliderEventLimitSpeed4_3(engine::Ref* sender, int event);
  void sliderEventSetSound(engine::Ref* sender, int event);
  void sliderEventSetFollow1(engine::Ref* sender, int event);
  void sliderEventSetFollow2(engine::Ref* sender, int event);
  void sliderEventSetFollow3(engine::Ref* sender, int event);
  void onClickLimit(engine::Ref* sender);
  void onTouchLockShutDown();
  void onTouchLockWarn();
  void onTouchBackTooFastAlarm();
  void setCalibrationPage(bool show);
  void setCalibrationPage2(bool show);
  void setNodeLockPage(bool show);
  void setNodeLockPage2(bool show);
  void onTouchSetModeKDC();
  void onTouchDSXH();
  void onTouchDSXH(engine::Ref* sender);
  void onClickSetDriveTypeOK();
  void onClickSetDriveTypeCancel();
  void onTouchLQD();
  void onTouchFWD();
  void onClickNLHSQD();
  void onClickDriveType();
  void onClickDriveType(engine::Ref* sender);
  void ShowSetBatterCapacityPage();
  void HideSetBatterCapacityPage();
  void onClickChooseBatterCapacity();
  void onClickChangeLYMode();
  void ToReset(bool show);
  void ToReset_HB();
  void Reset();
  // ---- lights ----------------------------------------------------------------------------------
  void ToSetLightPage();
  void ToSetLightPage4();
  void ToSetLightModePage();
  void HideSetLightModePage();
  void UpdateLightMoveRender();
  void UpdateLightMoveRender4();
  void SwitchLightMode();
  void SetLightColor(int n);
  void HeadlightsSwitch();
  void BrakeLightSwitch();
  void CarLightSwitch();
  void onTouchHubLightSwitch();
  bool HaveSetLightHB();
  // ---- black box and safety guide --------------------------------------------------------------
  void ToBlackBoxPage();
  void RefreshBlackBoxPage(float dt);
  void HideBlackBoxPage();
  void EnterSecurityGuidePage();
  // ---- go-kart pages: never shown (no name selects that family); kept so the names bind -------
  void onTouchMNDSDD();
  void OnClickTimeButton();
  void onTouchSaveName();
  void ToTimePage();
  void onClickChooseCurMode();

  // ---- scene references (looked up once; null when missing) ----------------------------------
  engine::Node* _sceneRoot = nullptr;
  engine::ui::PageView* _rootPageView = nullptr;
  engine::ui::PageView* _rootPageView4 = nullptr;
  engine::ui::PageView* _rootPageViewKDC = nullptr;  // go-kart page view: hidden, never shown
  // [0] "MainPage" of rootPageView, [1] "MainPage_4" of rootPageView_4.
  ScanConnectNodes _scan[2];
  DashboardNodes _dash[2];
  engine::ui::Text* _nameText4 = nullptr;  // "Name" of "MainPage_4" (also _scan[1].name)
  InfoPageNodes _info;    // "detailedInfo"   (app type 0)
  InfoPageNodes _info2;   // "detailedInfo_2" (app type 1)
  InfoPageNodes _info3;   // "detailedInfo_3" (app type 2)
  InfoPageNodes _info4;   // "detailedInfo_4" (app type 3)
  SettingsPageNodes _setting;   // "Setting"   (app type 0)
  SettingsPageNodes _setting2;  // "Setting_2" (app type 1)
  SettingsPageNodes _setting3;  // "Setting_3" (app type 2)
  SettingsPageNodes _setting4;  // "Setting_4" (app type 3)
  RemoteControlNodes _remote;
  LightPageNodes _light;   // "SetLight" of rootPageView
  LightPageNodes _light4;  // "SetLight" of rootPageView_4
  engine::ui::ImageView* _markedWords[30] = {};
  engine::ui::ImageView* _markedWords4[19] = {};
  engine::Node* _securityGuide = nullptr;
  engine::Node* _guidePageList = nullptr;
  engine::ui::ImageView* _guideButtons[7] = {};
  engine::ui::Layout* _updatePage = nullptr;  // optional
  UpdatePageNodes _update;
  engine::ui::Text* _updateTip = nullptr;
  engine::ui::LoadingBar* _updateBar = nullptr;
  engine::ui::Text* _updateTip2 = nullptr;
  engine::ProgressTimer* _updateRing = nullptr;
  engine::ui::Layout* _tipPage = nullptr;     // only with UpdatePage
  engine::ui::Layout* _tipPage1 = nullptr;
  engine::ui::Layout* _tipPageCn2 = nullptr;  // "tipPage2", Chinese only
  engine::ui::Layout* _tipPage4 = nullptr;    // Chinese only
  std::string _sceneFile;                     // the file that was loaded

  // Capacity names, in table order (family 3 uses entry 4 + kind).
  static const char* const kCapacityNames[14];

 protected:
  UserInterface();
  ~UserInterface() override;

 private:
  void LookUpSceneNodes();         // step 5
  void LookUpLightPages();         // step 7
  void LookUpRemoteControlPage();  // step 8
  void CreateLightRows();          // step 9
  void RegisterInputListeners();   // step 10
  void LookUpDashboardAndOverlays();  // step 11
  void ShowRememberedDevice();     // step 12
  engine::ui::PageView* familyPageView() const;
  // The remote-control button of the families-0..2 dashboard, shown only where remote control exists.
  void ShowRemoteForFamily(int appType);
  // The connect-failed box while the background search runs: its texts and layout (LinkWatch.cpp).
  void ShowBackgroundSearchInBox(bool searching);
  struct BoxTexts {
    std::string title, hint;
    float titleY = 0, hintY = 0, retryY = 0;
  };
  BoxTexts _failBoxTexts[2];
  int familyIndex() const { return appType() == 3 ? 1 : 0; }
  void ShowConnectState();  // draws _connectState on the current family's connect page
  void DispatchAppType0(float dt, int cur);
  void DispatchAppType12(float dt, int cur);
  void DispatchAppType3(float dt);
  void RunReconnectWatchdog(float dt);
};

// The persisted flag of a renamed third-generation vehicle is "QRW:" followed by its name.
std::string scooterDisplayName(const std::string& name);
