#include "trips/RideLog.h"

#include <atomic>
#include <chrono>

#include "app/GameStrings.h"
#include "engine/Director.h"
#include "engine/Log.h"
#include "engine/platform/FileUtils.h"
#include "engine/ui/Text.h"
#include "link/Bluetooth.h"
#include "link/RegisterAreas.h"
#include "trips/PositionFeed.h"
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

std::atomic<RideLog*> g_instance{nullptr};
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

RideLog* RideLog::instance() { return g_instance.load(std::memory_order_acquire); }

void RideLog::setWallClock(std::function<int64_t()> nowUnixMs) { g_wallClock = std::move(nowUnixMs); }

RideLog::RideLog(UserInterface* ui) : ui_(ui) {}

RideLog::~RideLog() {
  RideLog* self = this;
  g_instance.compare_exchange_strong(self, nullptr);
  if (exporter_.joinable()) exporter_.join();
  // The recorder puts its last summary into the index: it goes first.
  recorder_.reset();
  if (index_) index_->waitIdle();
}

bool RideLog::init() {
  if (!Node::init()) return false;
  setName("RideLog");
  alarms_ = loadAlarmSettings();
  budgetMiB_ = loadBudgetMiB();
  wallBaseMs_ = wallNowMs() - engine::clock().nowMs();
  index_ = std::make_unique<RideIndex>(rideDir(), posixRideFiles());
  recorder_ = std::make_unique<RideRecorder>(rideDir(), posixRideFiles(), budgetMiB_ * kMiB);
  recorder_->setIndex(index_.get());
  blockAsked_.assign(recordBlocks().size(), false);
  g_instance = this;
  bindPages();
  scheduleUpdate();
  // The app's normal ends (the back key on the main page, a script's or a run's end) all end the
  // director: the open ride is closed and synced then, not left to the last flush.
  engine::Director::getInstance()->setEndCallback([] { RideLog::finishForExit(); });
  return true;
}

void RideLog::finishForExit() {
  RideLog* log = g_instance.load(std::memory_order_acquire);
  if (log == nullptr) return;
  log->recorder_->endRide();
  log->recorder_->drain();
  log->index_->waitIdle();
}

void RideLog::syncForPause() {
  // Any thread: the host's pause comes on its UI thread.
  RideLog* log = g_instance.load(std::memory_order_acquire);
  constexpr int64_t kPauseWaitMs = 2000;
  if (log != nullptr) log->recorder_->syncFromAnyThread(kPauseWaitMs);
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
  if (ridesShown_) layoutRideWindow(false);
  if (ui_->isScanMode()) {
    // The rider looks for a vehicle again: whatever was ridden has ended, and the next vehicle's
    // registers are unread.
    if (recorder_->rideOpen()) recorder_->endRide();
    linkWasUp_ = false;
    knownFields_ = 0;
    blockAsked_.assign(blockAsked_.size(), false);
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
    recorder_->beginRide(wallMsAt(engine::clock().nowMs()));
    alarmState_.reset();
    sampleTimer_ = 0;
  }
  if (!linkWasUp_) {
    sampleTimer_ = 0;  // the first record right when the link is (back) up
    upFor_ = 0;
  }
  linkWasUp_ = true;
  learnAnswered();
  upFor_ += dt;
  sampleTimer_ -= dt;
  if (sampleTimer_ <= 0) {
    sampleTimer_ += kSampleInterval;
    if (sampleTimer_ <= 0) sampleTimer_ = kSampleInterval;
    sample();
  }
}

// Every block a record needs is read once a second, whatever page is shown, so that the next
// record has it (the dashboards read ten times a second; this adds little). A block counts as read
// once a reply to it has been seen after the ride log asked for it; until then its fields are
// empty cells, since an unread register holds 0.
void RideLog::pollExtra(Bluetooth* bt) {
  if (ui_->_isUpdating || ui_->_isBlackBoxShown) return;
  const int type = ui_->appType();
  const auto blocks = recordBlocks();
  for (size_t i = 0; i < blocks.size(); ++i) {
    const RecordBlock& r = blocks[i];
    if (r.appType != type) continue;
    if (type == 0) {
      bt->SendReadCmdWithAddr(r.addr, r.bytes);
    } else {
      bt->SendReadCmdWithAddr2(r.addr, r.bytes);
    }
    blockAsked_[i] = true;
  }
}

void RideLog::learnAnswered() {
  const int type = ui_->appType();
  const auto blocks = recordBlocks();
  Bluetooth* bt = Bluetooth::existingInstance();
  for (size_t i = 0; i < blocks.size(); ++i) {
    const RecordBlock& b = blocks[i];
    if (!blockAsked_[i] || b.appType != type) continue;
    if (type != 0) {
      if (ui_->readAnswered(b.addr)) knownFields_ |= b.fields;
      continue;
    }
    // Family 0's replies mark no read answered. Its registers are cleared when a scan starts,
    // and a live vehicle's status block (battery, odometer) and pack voltage are never all 0:
    // a block with any value in it has been read.
    for (int r = b.addr; bt && r < b.addr + b.bytes / 2; ++r)
      if (bt->getMapData(r) != 0) {
        knownFields_ |= b.fields;
        break;
      }
  }
}

void RideLog::sample() {
  Bluetooth* bt = Bluetooth::existingInstance();
  SampleSource src;
  src.appType = ui_->appType();
  src.thirdGeneration = src.appType == 3 && (bt->getMapData(26) & kThirdGenerationBit) != 0;
  src.known = knownFields_;
  RideSample s = sampleRegisters(src, [bt](int entry) { return static_cast<int>(static_cast<int16_t>(bt->getMapData(entry))); });
  const int64_t now = engine::clock().nowMs();
  s.unixMs = wallMsAt(now);
  PositionFix fix;
  if (freshPosition(now, &fix)) {
    s.v[kLatitude] = fix.latitude;
    s.v[kLongitude] = fix.longitude;
    s.v[kAltitude] = fix.altitude;
    s.v[kAccuracy] = fix.accuracy;
  }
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
