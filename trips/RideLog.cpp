#include "trips/RideLog.h"

#include <chrono>

#include "app/GameStrings.h"
#include "engine/Log.h"
#include "engine/platform/FileUtils.h"
#include "engine/ui/Text.h"
#include "link/Bluetooth.h"
#include "link/RegisterAreas.h"
#include "trips/RegisterSampler.h"
#include "trips/RiderSettings.h"
#include "ui/UserInterface.h"

namespace trips {
namespace {

constexpr int kConnected = 5;
constexpr uint64_t kMiB = 1024 * 1024;
constexpr int kThirdGenerationBit = 0x8000;  // main 26, family 3
// A short double buzz: distinct from the vehicle's own warning pattern.
constexpr int64_t kAlarmPattern[4] = {0, 250, 150, 250};

RideLog* g_instance = nullptr;
std::function<int64_t()> g_wallClock;

int64_t wallNowMs() {
  if (g_wallClock) return g_wallClock();
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

const char* alarmTextKey(AlarmKind k) {
  switch (k) {
    case AlarmKind::Speed: return "alarm_speed";
    case AlarmKind::Battery: return "alarm_battery";
    case AlarmKind::Temperature: return "alarm_temp";
  }
  return "";
}

}  // namespace

RideLog* RideLog::attachTo(UserInterface* ui) {
  if (ui == nullptr) return nullptr;
  auto* log = new RideLog(ui);
  if (!log->init()) {
    delete log;
    return nullptr;
  }
  log->autorelease();
  ui->addChild(log);
  return log;
}

RideLog* RideLog::instance() { return g_instance; }

void RideLog::setWallClock(std::function<int64_t()> nowUnixMs) { g_wallClock = std::move(nowUnixMs); }

RideLog::RideLog(UserInterface* ui) : ui_(ui) {}

RideLog::~RideLog() {
  if (g_instance == this) g_instance = nullptr;
}

bool RideLog::init() {
  if (!Node::init()) return false;
  setName("RideLog");
  alarms_ = loadAlarmSettings();
  budgetMiB_ = loadBudgetMiB();
  recorder_ = std::make_unique<RideRecorder>(rideDir(), posixRideFiles(), budgetMiB_ * kMiB);
  g_instance = this;
  bindPages();
  scheduleUpdate();
  return true;
}

void RideLog::onExit() {
  // Leaving the scene ends the app or the test: close the ride so it is synced.
  recorder_->endRide();
  recorder_->drain();
  Node::onExit();
}

std::string RideLog::rideDir() const { return engine::FileUtils::getInstance()->getWritablePath() + "rides"; }

void RideLog::setAlarmSettings(const AlarmSettings& s) {
  alarms_ = s;
  saveAlarmSettings(s);
}

void RideLog::setBudgetMiB(int mib) {
  saveBudgetMiB(mib);
  budgetMiB_ = loadBudgetMiB();
  recorder_->setBudgetBytes(budgetMiB_ * kMiB);
}

void RideLog::update(float dt) {
  Bluetooth* bt = Bluetooth::existingInstance();
  // A firmware update is no ride: its link drops are the module restarting.
  const bool up = bt && ui_->_connectState == kConnected && bt->IsConnect() && !ui_->isLinkLostShown() &&
                  !ui_->_isUpdating;
  if (ui_->isScanMode()) {
    // The rider looks for a vehicle again: whatever was ridden has ended.
    if (recorder_->rideOpen()) recorder_->endRide();
    linkWasUp_ = false;
    return;
  }
  if (!up) {
    if (linkWasUp_) recorder_->flushNow();
    linkWasUp_ = false;
    if (recorder_->rideOpen()) {
      lostFor_ += dt;
      if (lostFor_ > kRideEndsAfterLoss) recorder_->endRide();
    }
    return;
  }
  lostFor_ = 0;
  if (!recorder_->rideOpen()) {
    rideStartWallMs_ = wallNowMs();
    rideStartClockMs_ = engine::clock().nowMs();
    recorder_->beginRide(rideStartWallMs_);
    alarmState_.reset();
    sampleTimer_ = 0;
  }
  if (!linkWasUp_) {
    sampleTimer_ = 0;  // the first record right when the link is (back) up
    upFor_ = 0;
  }
  linkWasUp_ = true;
  upFor_ += dt;
  sampleTimer_ -= dt;
  if (sampleTimer_ <= 0) {
    sampleTimer_ += kSampleInterval;
    if (sampleTimer_ <= 0) sampleTimer_ = kSampleInterval;
    sample();
  }
}

// Registers the log needs that the main page does not poll, read once a second so that the next
// record has them (the dashboards read ten times a second; this adds little).
struct ExtraRead {
  int appType;
  int addr;
  int bytes;
};
constexpr ExtraRead kExtraReads[] = {
    {0, 71, 20},   // voltages and the system current
    {1, 41, 14},   // odometer and trip
    {2, 41, 14},
    {3, 41, 14},
    {3, 71, 4},    // voltage and current
    {3, 187, 6},   // temperature and power
    {3, 191, 4},   // top speed: no page of this family polls it, so its information row stayed 0
};

void RideLog::pollExtra(Bluetooth* bt) {
  if (ui_->_isUpdating || ui_->_isBlackBoxShown) return;
  const int type = ui_->appType();
  for (const ExtraRead& r : kExtraReads) {
    if (r.appType != type) continue;
    if (type == 0) bt->SendReadCmdWithAddr(r.addr, r.bytes);
    else bt->SendReadCmdWithAddr2(r.addr, r.bytes);
  }
}

void RideLog::sample() {
  Bluetooth* bt = Bluetooth::existingInstance();
  SampleSource src;
  src.appType = ui_->appType();
  src.thirdGeneration = src.appType == 3 && (bt->getMapData(26) & kThirdGenerationBit) != 0;
  RideSample s = sampleRegisters(src, [bt](int entry) { return static_cast<int>(static_cast<int16_t>(bt->getMapData(entry))); });
  s.unixMs = rideStartWallMs_ + (engine::clock().nowMs() - rideStartClockMs_);
  recorder_->addSample(s);
  pollExtra(bt);
  checkAlarms(s);
}

void RideLog::checkAlarms(const RideSample& s) {
  // Right after the link comes up a register the pollers have not reached yet reads 0: that is no
  // empty battery.
  if (upFor_ < kAlarmSettleSeconds) return;
  for (AlarmKind k : alarmState_.update(s, alarms_, engine::clock().nowMs())) showAlarm(k, s);
}

void RideLog::showAlarm(AlarmKind k, const RideSample& s) {
  (void)s;
  if (Bluetooth* bt = Bluetooth::existingInstance()) bt->vibrateWithPatternJNI(kAlarmPattern, -1);
  lastAlarmText_ = riderText(alarmTextKey(k)) + " " + formatThreshold(k, alarms_.of(k).threshold, ui_->_isMetric);
  engine::log("rider alarm: %s", lastAlarmText_.c_str());
  if (alarmPrompt_ == nullptr) return;
  if (alarmPromptText_) alarmPromptText_->setString(lastAlarmText_);
  alarmPrompt_->setVisible(true);
  alarmPrompt_->setScale(1.0f);
  unschedule("rd_alarmPrompt");
  scheduleOnce([this](float) { alarmPrompt_->setVisible(false); }, kAlarmPromptSeconds, "rd_alarmPrompt");
}

}  // namespace trips
