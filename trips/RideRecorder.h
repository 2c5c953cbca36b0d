// RideRecorder: writes rides to CSV files off the frame thread.
//
// The frame thread hands over samples and ride boundaries (a mutex-guarded queue, a few entries a
// second); one writer thread formats and writes them. Each ride is one file in the rides folder,
// named by its start, created new: a ride is never written onto a file that exists (a second
// ride of the same second gets a suffix).
//
// Contract:
//  1. Written bytes reach the file at least every kFlushIntervalMs of clock time and at once on
//     flushNow() (the link dropped); a ride's file is synced when the ride ends. A crash loses at
//     most the last flush interval.
//  2. After each write the folder is kept within the size budget: oldest rides are deleted first;
//     the ride being written is never deleted.
//  3. A failed file operation stops the log: one log line, status() becomes Stopped and
//     lastError() says why; later samples are dropped until the next ride tries again.
//  4. Waits take their time from the clock installed at construction (a ManualClock keeps the
//     writer in lockstep). Destroy the recorder before that clock.
//  5. Public calls: frame thread, except status()/lastError()/writtenRides() (any thread).
//  6. With an index attached, each ride's summary goes into it when the ride ends, and rides the
//     budget deletes leave it.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "engine/Clock.h"
#include "trips/RideFiles.h"
#include "trips/RideSample.h"
#include "trips/RideStats.h"

namespace trips {

constexpr int64_t kFlushIntervalMs = 5000;
constexpr uint64_t kDefaultBudgetBytes = 50ull * 1024 * 1024;

class RideRecorder {
 public:
  enum class Status { Idle, Recording, Stopped };

  // dir: the rides folder (created on the first ride). files: not owned, outlives the recorder.
  RideRecorder(std::string dir, RideFileSystem& files = posixRideFiles(),
               uint64_t budgetBytes = kDefaultBudgetBytes);
  ~RideRecorder();
  RideRecorder(const RideRecorder&) = delete;
  RideRecorder& operator=(const RideRecorder&) = delete;

  // Starts a ride whose file is named by startUnixMs (ends any ride still open).
  void beginRide(int64_t startUnixMs);
  // One record of the ride that is open; dropped when none is.
  void addSample(const RideSample& s);
  // Writes what is buffered now (the link dropped).
  void flushNow();
  // Writes what is buffered and syncs it, the ride going on (the app is paused: a phone may end it
  // without a word).
  void syncNow();
  // The same from any thread (the host's pause), waiting up to timeoutMs of real time for the
  // writer; false when nothing was being recorded or the writer did not finish in time.
  bool syncFromAnyThread(int64_t timeoutMs);
  // Writes, syncs and closes the ride.
  void endRide();
  void setBudgetBytes(uint64_t bytes);
  // Not owned; outlives the recorder. Set before the first ride.
  void setIndex(class RideIndex* index) { index_ = index; }

  // Blocks until the writer has handled everything handed over so far (tests, shutdown).
  void drain();

  bool rideOpen() const { return rideOpen_; }
  const std::string& dir() const { return dir_; }
  Status status() const { return status_.load(std::memory_order_acquire); }
  std::string lastError() const;
  // The file of the ride being written ("" when none).
  std::string currentFile() const;

 private:
  enum class Kind { Begin, Sample, Flush, Sync, End };
  struct Item {
    Kind kind;
    RideSample sample;
  };

  void push(Item item);
  void startWriter();
  void writerLoop();
  void handle(const Item& item);
  bool writeBuffered();
  void closeRide();
  void enforceBudget();
  void fail(const std::string& what, int err);
  bool createFile(int* err);

  const std::string dir_;
  RideFileSystem& files_;
  engine::Clock* clock_;
  std::atomic<uint64_t> budget_;

  mutable std::mutex mutex_;  // queue_, error_, currentFile_
  std::deque<Item> queue_;
  std::string error_;
  std::string currentFile_;
  std::atomic<uint64_t> pushed_{0};
  std::atomic<uint64_t> handled_{0};
  std::atomic<bool> stop_{false};
  std::atomic<Status> status_{Status::Idle};
  bool rideOpen_ = false;  // frame thread's view

  // Writer thread only.
  int handle_ = -1;
  int64_t rideStartMs_ = 0;
  std::string fileName_;   // of the ride being written
  uint64_t fileBytes_ = 0;
  RideStatsBuilder stats_;
  class RideIndex* index_ = nullptr;
  std::string buffer_;
  int64_t nextFlushMs_ = -1;
  bool failed_ = false;

  std::thread writer_;
};

}  // namespace trips
