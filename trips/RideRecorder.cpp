/*
 * Turns ride calls into queued items that one writer thread applies to a CSV file, so callers do
 * no file work themselves. Begin opens a file, samples gather as text in a buffer, and flush,
 * sync, end or a timer writes that buffer out. The file handle, buffer, statistics and flush time
 * belong to the writer; the queue, error text and current path are shared under the mutex. Two
 * counters, items pushed and items handled, wake the writer and let callers wait for it. After a
 * failure later samples are dropped until the next ride begins.
 */
#include "trips/RideRecorder.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

#include "engine/Log.h"
#include "trips/RideCsv.h"
#include "trips/RideIndex.h"

namespace trips {

RideRecorder::RideRecorder(std::string dir, RideFileSystem& files, uint64_t budgetBytes)
    : dir_(std::move(dir)), files_(files), clock_(&engine::clock()), budget_(budgetBytes) {}

// The writer starts with the first ride, not with the app: a run that never connects (and every
// start-up) pays for no thread.
void RideRecorder::startWriter() {
  if (writer_.joinable()) return;
  auto* manual = dynamic_cast<engine::ManualClock*>(clock_);
  // Reserved on the calling thread, so the reservation precedes anything the writer does.
  if (manual) manual->reserveParticipant();
  writer_ = std::thread([this, manual] {
    if (manual) {
      engine::ManualClock::Participant p(*manual, true);
      writerLoop();
    } else {
      writerLoop();
    }
  });
}

RideRecorder::~RideRecorder() {
  // The End item is queued before the stop flag is raised, and the writer leaves only on an empty
  // queue, so the last ride is still closed before the join.
  if (rideOpen_) endRide();
  if (!writer_.joinable()) return;
  stop_.store(true, std::memory_order_release);
  clock_->notifyAll();
  writer_.join();
}

void RideRecorder::push(Item item) {
  startWriter();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back(std::move(item));
  }
  // Counted after the item is queued: the other way round the writer could wake for an item it
  // cannot find yet.
  pushed_.fetch_add(1, std::memory_order_release);
  clock_->notifyAll();
}

void RideRecorder::beginRide(int64_t startUnixMs) {
  if (rideOpen_) endRide();
  Item item{Kind::Begin, {}};
  // Begin has no payload of its own; the start time travels in the sample's time field.
  item.sample.unixMs = startUnixMs;
  rideOpen_ = true;
  push(item);
}

void RideRecorder::addSample(const RideSample& s) {
  if (rideOpen_) push({Kind::Sample, s});
}

void RideRecorder::flushNow() {
  if (rideOpen_) push({Kind::Flush, {}});
}

void RideRecorder::syncNow() {
  if (rideOpen_) push({Kind::Sync, {}});
}

bool RideRecorder::syncFromAnyThread(int64_t timeoutMs) {
  // The writer runs while a ride is recorded: it is never started from here.
  if (status() != Status::Recording) return false;
  uint64_t target = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back({Kind::Sync, {}});
    target = pushed_.fetch_add(1, std::memory_order_acq_rel) + 1;
  }
  clock_->notifyAll();
  // The deadline uses real time rather than clock_, so it also expires under a ManualClock that
  // stands still.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (handled_.load(std::memory_order_acquire) < target) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

void RideRecorder::endRide() {
  if (!rideOpen_) return;
  rideOpen_ = false;
  push({Kind::End, {}});
}

void RideRecorder::setBudgetBytes(uint64_t bytes) { budget_.store(bytes, std::memory_order_relaxed); }

void RideRecorder::drain() {
  // Items pushed after this snapshot are not waited for.
  const uint64_t target = pushed_.load(std::memory_order_acquire);
  // Real time bounded by the writer's own work; in simulated time the wait does not advance it.
  while (handled_.load(std::memory_order_acquire) < target) std::this_thread::yield();
}

std::string RideRecorder::lastError() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return error_;
}

std::string RideRecorder::currentFile() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return currentFile_;
}

void RideRecorder::writerLoop() {
  for (;;) {
    const int64_t now = clock_->nowMs();
    // -1 means no flush is due. With a flush due at 5000, a writer at 4200 waits 800 ms; at 5100
    // it waits 0.
    const int64_t wait = nextFlushMs_ < 0 ? -1 : std::max<int64_t>(0, nextFlushMs_ - now);
    clock_->waitFor(wait, [this] {
      return stop_.load(std::memory_order_acquire) ||
             handled_.load(std::memory_order_relaxed) < pushed_.load(std::memory_order_acquire);
    });
    for (;;) {
      Item item;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (queue_.empty()) break;
        item = std::move(queue_.front());
        queue_.pop_front();
      }
      // Handled with the mutex released, so slow file work does not hold up callers. The count
      // rises only afterwards, which lets drain() take it as work done.
      handle(item);
      handled_.fetch_add(1, std::memory_order_release);
    }
    if (nextFlushMs_ >= 0 && clock_->nowMs() >= nextFlushMs_) {
      writeBuffered();
      // A failed write has closed the file, so the timer stays off instead of being armed again.
      nextFlushMs_ = handle_ >= 0 ? clock_->nowMs() + kFlushIntervalMs : -1;
    }
    if (stop_.load(std::memory_order_acquire)) {
      std::lock_guard<std::mutex> lock(mutex_);
      if (queue_.empty()) break;
    }
  }
  closeRide();
}

void RideRecorder::handle(const Item& item) {
  switch (item.kind) {
    case Kind::Begin: {
      closeRide();
      failed_ = false;
      rideStartMs_ = item.sample.unixMs;
      int err = 0;
      if (!files_.makeDirs(dir_, &err)) {
        fail(dir_, err);
        return;
      }
      if (!createFile(&err)) {
        fail(dir_ + "/" + rideFileName(rideStartMs_), err);
        return;
      }
      const std::string path = dir_ + "/" + fileName_;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        currentFile_ = path;
        error_.clear();
      }
      status_.store(Status::Recording, std::memory_order_release);
      // The header is only buffered here and reaches the file with the first write.
      buffer_ = csvHeader();
      nextFlushMs_ = clock_->nowMs() + kFlushIntervalMs;
      return;
    }
    case Kind::Sample:
      if (handle_ >= 0) {
        buffer_ += csvRow(item.sample, rideStartMs_);
        stats_.add(item.sample);
      }
      return;
    case Kind::Flush:
      writeBuffered();
      return;
    case Kind::Sync:
      // Syncing needs a successful write first; an empty buffer counts as one, so a sync right
      // after a flush still reaches the file.
      if (writeBuffered()) {
        int err = 0;
        if (!files_.sync(handle_, &err)) fail(currentFile(), err);
      }
      return;
    case Kind::End:
      closeRide();
      return;
  }
}

bool RideRecorder::writeBuffered() {
  if (handle_ < 0) return false;
  if (buffer_.empty()) return true;
  int err = 0;
  if (!files_.write(handle_, buffer_.data(), buffer_.size(), &err)) {
    fail(currentFile(), err);
    return false;
  }
  fileBytes_ += buffer_.size();
  buffer_.clear();
  enforceBudget();
  return true;
}

// A ride of the same second as one on the disk (two rides a second apart in simulated time, a
// clock stepped back) gets the next free suffix; the file that exists is never opened.
bool RideRecorder::createFile(int* err) {
  constexpr int kMaxTries = 99;
  for (int suffix = 1; suffix <= kMaxTries; ++suffix) {
    const std::string name = rideFileName(rideStartMs_, suffix);
    handle_ = files_.createNew(dir_ + "/" + name, err);
    if (handle_ >= 0) {
      fileName_ = name;
      fileBytes_ = 0;
      stats_ = RideStatsBuilder();
      return true;
    }
    // Only a taken name moves on to the next suffix: with 1 and 2 present the ride gets 3. Any
    // other error ends the search at once.
    if (*err != EEXIST) return false;
  }
  return false;
}

void RideRecorder::closeRide() {
  // Makes repeated calls harmless, and after a failure keeps the Stopped status from turning into
  // Idle.
  if (handle_ < 0) return;
  if (writeBuffered()) {
    int err = 0;
    if (!files_.sync(handle_, &err)) {
      fail(currentFile(), err);
      return;
    }
  }
  // A failed write above has already closed the handle through fail().
  if (handle_ >= 0) files_.close(handle_);
  handle_ = -1;
  nextFlushMs_ = -1;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    currentFile_.clear();
  }
  if (index_ && !failed_) index_->put({fileName_, fileBytes_, "", stats_.result()});
  if (!failed_) status_.store(Status::Idle, std::memory_order_release);
}

void RideRecorder::enforceBudget() {
  std::vector<RideFileEntry> rides;
  uint64_t total = 0;
  for (RideFileEntry& e : files_.list(dir_)) {
    if (parseRideFileName(e.name) < 0) continue;  // not ours: neither counted nor deleted
    total += e.bytes;
    rides.push_back(std::move(e));
  }
  const uint64_t budget = budget_.load(std::memory_order_relaxed);
  if (total <= budget) return;
  std::sort(rides.begin(), rides.end(), [](const auto& a, const auto& b) { return rideFileBefore(a.name, b.name); });
  // With a budget of 100 and rides of 40, 40 and an open 30, deleting the first leaves 70 and the
  // loop stops. The open ride is skipped, so alone it may exceed the budget.
  for (const RideFileEntry& e : rides) {
    if (total <= budget) break;
    if (handle_ >= 0 && e.name == fileName_) continue;
    if (files_.remove(dir_ + "/" + e.name)) {
      total -= e.bytes;
      if (index_) index_->forget(e.name);
      engine::log("ride log: budget, deleted %s", e.name.c_str());
    }
  }
}

// Must be called without the mutex held, since it locks it. Buffered records not yet written are
// discarded.
void RideRecorder::fail(const std::string& what, int err) {
  if (handle_ >= 0) files_.close(handle_);
  handle_ = -1;
  nextFlushMs_ = -1;
  buffer_.clear();
  failed_ = true;
  const std::string message = what + ": " + std::strerror(err);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    error_ = message;
    currentFile_.clear();
  }
  status_.store(Status::Stopped, std::memory_order_release);
  engine::log("ride log stopped: %s", message.c_str());
}

}  // namespace trips
