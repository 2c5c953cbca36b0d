// RideIndex: the summaries of every ride, kept in one small file beside the rides ("index.csv"),
// so that the Rides page opens at once whatever the history holds.
//
// Contract:
//  1. A summary is put when its ride ends (the recorder's writer thread), from the records it
//     wrote; the rider's name of a ride lives only here.
//  2. refresh() checks the index against the folder on a thread of its own: a ride file missing
//     from the index, or whose size differs (an index left stale by a crash, rides copied in), is
//     read again; an entry whose file is gone is dropped; an index that cannot be read (missing,
//     corrupt, another version) is rebuilt from the files. The frame thread never reads a ride.
//  3. Every change is saved off the frame thread, replacing the file whole.
//  4. Any thread. Entries are read one at a time (entry(i)), newest first.
//  5. The thread waits on the clock installed at construction: under a ManualClock it takes part
//     in lockstep (a frame returns once the check it asked for is done), so simulated runs are
//     repeatable. Destroy the index before that clock.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/Clock.h"
#include "trips/RideFiles.h"
#include "trips/RideStats.h"

namespace trips {

inline constexpr const char* kIndexFileName = "index.csv";

struct RideSummary {
  std::string file;   // name in the rides folder
  uint64_t bytes = 0; // the file's size when summed up
  std::string name;   // the rider's name for it ("" : none given)
  RideStats stats;
};

// The index file's text, and back (false: not an index of this version).
std::string indexText(const std::vector<RideSummary>& rides);
bool parseIndex(std::string_view text, std::vector<RideSummary>* out);
// Reads a ride file and sums it up (streaming: memory independent of its length).
bool summarizeRideFile(RideFileSystem& files, const std::string& dir, const std::string& file, uint64_t bytes,
                       RideSummary* out);

class RideIndex {
 public:
  RideIndex(std::string dir, RideFileSystem& files);
  ~RideIndex();
  RideIndex(const RideIndex&) = delete;
  RideIndex& operator=(const RideIndex&) = delete;

  // Loads the index file the first time, then checks it against the folder (off this thread).
  void refresh();
  // A check is running; done / total: ride files read so far of those that needed reading.
  bool busy() const;
  void progress(int* done, int* total) const;
  // Changes whenever an entry does (the page redraws its rows).
  uint64_t generation() const;
  // Rides with records, newest first.
  size_t size() const;
  bool entry(size_t i, RideSummary* out) const;
  bool find(const std::string& file, RideSummary* out) const;
  std::vector<RideSummary> all() const;

  void put(const RideSummary& s);
  void forget(const std::string& file);
  // The rider's name of a ride; false when the ride is not in the index.
  bool rename(const std::string& file, const std::string& name);
  // Blocks until the check and the saves asked for so far are done (tests, shutdown).
  void waitIdle();
  // Benchmarks: whether a ManualClock waits for the index's thread (default true). Off, a simulated
  // frame shows what a device's frame does: the check goes on beside it.
  static void setLockstep(bool on);

 private:
  void workerLoop();
  void startWorkerLocked();
  void check();
  void sortLocked();
  void changedLocked();

  const std::string dir_;
  RideFileSystem& files_;
  mutable std::mutex mutex_;
  engine::Clock* clock_;
  std::vector<RideSummary> rides_;  // newest first
  bool loaded_ = false;
  // Read by the clock's wait predicate, which takes no lock.
  std::atomic<bool> checkAsked_{false}, saveAsked_{false}, working_{false}, stop_{false};
  int done_ = 0, total_ = 0;
  uint64_t generation_ = 1;
  std::thread worker_;
};

}  // namespace trips
