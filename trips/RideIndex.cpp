/*
 * Keeps the list of ride summaries in memory, newest first, and mirrors it in a CSV file, with one
 * worker thread doing the index's disk work. Callers change or copy entries under mutex_ and leave
 * requests in atomic flags; the worker takes the flags, checks the folder, then saves. The first
 * check loads the index file, and each check re-reads only rides whose size differs from the
 * indexed one. A damaged index is rebuilt from the ride files. Methods ending in Locked expect the
 * caller to hold mutex_.
 */
#include "trips/RideIndex.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <set>

#include "engine/Log.h"
#include "trips/RideCsv.h"

namespace trips {
namespace {

// Compared as a whole when loading, so a changed column list makes older index files fail and be
// rebuilt. The header, kIndexColumns, indexText() and the field numbers in parseIndex() must
// change together.
constexpr const char* kIndexHeader =
    "file,bytes,start_ms,duration_ms,moving_ms,distance_km,top_kmh,avg_moving_kmh,energy_wh,wh_per_km,has_energy,"
    "has_position,records,name";
constexpr int kIndexColumns = 14;

std::string num(double v) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.4f", v);
  return buf;
}

template <class T>
bool whole(const std::string& s, T* out) {
  // The whole text must be used up: an empty field, "12x" and an overflowing number are all
  // refused.
  const auto r = std::from_chars(s.data(), s.data() + s.size(), *out);
  return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

bool real(const std::string& s, double* out) {
  const auto r = std::from_chars(s.data(), s.data() + s.size(), *out);
  // from_chars also accepts "inf" and "nan"; isfinite keeps them out of the index.
  return r.ec == std::errc() && r.ptr == s.data() + s.size() && std::isfinite(*out);
}

}  // namespace

std::string indexText(const std::vector<RideSummary>& rides) {
  std::string t = std::string(kIndexHeader) + "\r\n";
  for (const RideSummary& r : rides) {
    const RideStats& s = r.stats;
    t += csvField(r.file) + "," + std::to_string(r.bytes) + "," + std::to_string(s.startUnixMs) + "," +
         std::to_string(s.durationMs) + "," + std::to_string(s.movingMs) + "," + num(s.distanceKm) + "," +
         num(s.topKmh) + "," + num(s.avgMovingKmh) + "," + num(s.energyWh) + "," + num(s.whPerKm) + "," +
         (s.hasEnergy ? "1" : "0") + "," + (s.hasPosition ? "1" : "0") + "," + std::to_string(s.records) + "," +
         csvField(r.name) + "\r\n";
  }
  return t;
}

// All or nothing: one bad row fails the file. Rows read before it stay in out, so the caller has
// to clear it after a false result.
bool parseIndex(std::string_view text, std::vector<RideSummary>* out) {
  out->clear();
  size_t pos = 0;
  bool header = true;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) return false;  // cut short: rebuild
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (header) {
      if (line != kIndexHeader) return false;
      header = false;
      continue;
    }
    const std::vector<std::string> f = splitCsvRecord(line);
    if (f.size() != kIndexColumns) return false;
    RideSummary r;
    RideStats& s = r.stats;
    r.file = f[0];
    r.name = f[13];
    int energy = 0, position = 0;
    // The order follows kIndexHeader; only the file name and the ride's name are taken as text.
    if (parseRideFileName(r.file) < 0 || !whole(f[1], &r.bytes) || !whole(f[2], &s.startUnixMs) ||
        !whole(f[3], &s.durationMs) || !whole(f[4], &s.movingMs) || !real(f[5], &s.distanceKm) ||
        !real(f[6], &s.topKmh) || !real(f[7], &s.avgMovingKmh) || !real(f[8], &s.energyWh) ||
        !real(f[9], &s.whPerKm) || !whole(f[10], &energy) || !whole(f[11], &position) || !whole(f[12], &s.records))
      return false;
    s.hasEnergy = energy != 0;
    s.hasPosition = position != 0;
    // Not stored but derived: 600000 ms in total with 540000 ms moving gives 60000 ms stopped.
    s.stoppedMs = std::max<int64_t>(0, s.durationMs - s.movingMs);
    out->push_back(std::move(r));
  }
  // An empty text fails, while a header without rows is a valid index of no rides.
  return !header;
}

// Folds a ride file into statistics piece by piece. On a read failure out stays untouched; on
// success its name is left alone, so the caller must carry over a name given earlier.
bool summarizeRideFile(RideFileSystem& files, const std::string& dir, const std::string& file, uint64_t bytes,
                       RideSummary* out) {
  RideStatsBuilder b;
  RideCsvReader reader([&b](const RideSample& s) { b.add(s); });
  if (!files.readChunks(dir + "/" + file, [&reader](std::string_view piece) { reader.feed(piece); })) return false;
  reader.finish();
  out->file = file;
  out->bytes = bytes;
  out->stats = b.result();
  return true;
}

namespace {
std::atomic<bool> g_lockstep{true};
}  // namespace

// Read only when a worker is started, so a change does not affect an index whose thread already
// runs.
void RideIndex::setLockstep(bool on) { g_lockstep.store(on); }

RideIndex::RideIndex(std::string dir, RideFileSystem& files)
    : dir_(std::move(dir)), files_(files), clock_(&engine::clock()) {}

RideIndex::~RideIndex() {
  // The flag is set before the wake-up so that the worker sees it, and the join keeps the members
  // alive until the thread has ended. A check under way runs to its end first, since stop_ is
  // looked at only between rounds.
  stop_.store(true);
  clock_->notifyAll();
  if (worker_.joinable()) worker_.join();
}

// The thread starts with the first look at the rides: a run that never opens them pays nothing.
void RideIndex::startWorkerLocked() {
  // Under the caller's lock, so two callers cannot both start a thread.
  if (worker_.joinable()) return;
  auto* manual = g_lockstep.load() ? dynamic_cast<engine::ManualClock*>(clock_) : nullptr;
  // Reserved on the calling thread, before the new one exists; the Participant then lasts as long
  // as workerLoop().
  if (manual) manual->reserveParticipant();
  worker_ = std::thread([this, manual] {
    if (manual) {
      engine::ManualClock::Participant p(*manual, true);
      workerLoop();
    } else {
      workerLoop();
    }
  });
}

void RideIndex::refresh() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A flag and not a counter: several refreshes before the worker takes it become one check.
    checkAsked_.store(true);
    startWorkerLocked();
  }
  clock_->notifyAll();
}

// A save that is only asked for does not count here; waitIdle() does wait for it.
bool RideIndex::busy() const { return checkAsked_.load() || working_.load(); }

void RideIndex::progress(int* done, int* total) const {
  std::lock_guard<std::mutex> lock(mutex_);
  *done = done_;
  *total = total_;
}

uint64_t RideIndex::generation() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return generation_;
}

size_t RideIndex::size() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return rides_.size();
}

bool RideIndex::entry(size_t i, RideSummary* out) const {
  std::lock_guard<std::mutex> lock(mutex_);
  // The list may shrink between a caller's size() and this call, so an index past the end is an
  // ordinary false.
  if (i >= rides_.size()) return false;
  *out = rides_[i];
  return true;
}

bool RideIndex::find(const std::string& file, RideSummary* out) const {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const RideSummary& r : rides_)
    if (r.file == file) {
      *out = r;
      return true;
    }
  return false;
}

std::vector<RideSummary> RideIndex::all() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return rides_;
}

void RideIndex::sortLocked() {
  // The swapped arguments turn the order round to newest first. check() inserts by binary search
  // and depends on this order.
  std::sort(rides_.begin(), rides_.end(),
            [](const RideSummary& a, const RideSummary& b) { return rideFileBefore(b.file, a.file); });
}

void RideIndex::changedLocked() {
  // The number tells readers that their copies are out of date; the save itself is left to the
  // worker.
  ++generation_;
  saveAsked_.store(true);
  startWorkerLocked();
  clock_->notifyAll();
}

void RideIndex::put(const RideSummary& s) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = std::find_if(rides_.begin(), rides_.end(), [&](const RideSummary& r) { return r.file == s.file; });
  // A summary without records takes its ride off the list.
  if (s.stats.records == 0) {
    if (it != rides_.end()) rides_.erase(it);
  } else if (it == rides_.end()) {
    rides_.push_back(s);
  } else {
    // A name already given survives an update that brings none: a ride named "Alps" keeps that
    // name when a summary with an empty name arrives.
    const std::string name = it->name;
    *it = s;
    if (it->name.empty()) it->name = name;
  }
  sortLocked();
  changedLocked();
}

// Removes the entry, not the file. While the file is still in the folder, a later check reads it
// and lists it again.
void RideIndex::forget(const std::string& file) {
  std::lock_guard<std::mutex> lock(mutex_);
  const size_t before = rides_.size();
  std::erase_if(rides_, [&](const RideSummary& r) { return r.file == file; });
  if (rides_.size() != before) changedLocked();
}

// The name is kept in the index alone; the ride's file is not touched.
bool RideIndex::rename(const std::string& file, const std::string& name) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (RideSummary& r : rides_)
    if (r.file == file) {
      r.name = name;
      changedLocked();
      return true;
    }
  return false;
}

// Must not be called with mutex_ held: the worker needs it to finish, and the wait would never
// end.
void RideIndex::waitIdle() {
  // Real time bounded by the thread's own work; in simulated time the wait does not advance it.
  while (!stop_.load() && (checkAsked_.load() || saveAsked_.load() || working_.load())) std::this_thread::yield();
}

void RideIndex::workerLoop() {
  for (;;) {
    clock_->waitFor(-1, [this] { return stop_.load() || checkAsked_.load() || saveAsked_.load(); });
    if (stop_.load()) break;
    // Busy before the asks are taken, so that busy() and waitIdle() never see a gap.
    working_.store(true);
    // The flag is cleared before the work, so a request that arrives meanwhile stays set and
    // brings another round. The check goes before the save because it may ask for one itself,
    // which is then written in the same round.
    if (checkAsked_.exchange(false)) check();
    if (saveAsked_.exchange(false)) {
      std::string text;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        // Only the text is made under the lock; the slow write comes after, so readers are not
        // held up by the disk.
        text = indexText(rides_);
      }
      int err = 0;
      // A failed save is only logged. The list in memory stays, and the next save writes all of it
      // again.
      if (!files_.replaceWhole(dir_ + "/" + kIndexFileName, text, &err))
        engine::log("ride index: can't save %s/%s: %s", dir_.c_str(), kIndexFileName, std::strerror(err));
    }
    working_.store(false);
  }
}

// Worker thread. Reads happen without the lock; what is found is merged under it, so entries put
// meanwhile by the writer are kept.
void RideIndex::check() {
  bool load = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Marked as loaded before the file is read, so only the first check tries it, whatever the
    // outcome.
    load = !loaded_;
    loaded_ = true;
  }
  std::vector<RideSummary> known;
  bool rebuild = false;
  if (load) {
    std::string text;
    if (!files_.readAll(dir_ + "/" + kIndexFileName, &text) || !parseIndex(text, &known)) {
      rebuild = true;
      // Drops the rows parseIndex() had accepted before it failed; the rides are then all read
      // afresh.
      known.clear();
      engine::log("ride index: rebuilding %s/%s from the ride files", dir_.c_str(), kIndexFileName);
    }
    // Sorted here, off the lock: the frame thread reads entries meanwhile.
    std::sort(known.begin(), known.end(),
              [](const RideSummary& a, const RideSummary& b) { return rideFileBefore(b.file, a.file); });
    std::lock_guard<std::mutex> lock(mutex_);
    if (rides_.empty()) {
      rides_ = std::move(known);
    } else {
      // Anything put before the load is newer than the file.
      std::set<std::string> put;
      for (const RideSummary& r : rides_) put.insert(r.file);
      for (RideSummary& k : known)
        if (!put.count(k.file)) rides_.push_back(std::move(k));
      sortLocked();
    }
    ++generation_;
  }
  std::map<std::string, uint64_t> sizes;
  std::set<std::string> inFolder;
  for (const RideFileEntry& e : files_.list(dir_))
    if (parseRideFileName(e.name) >= 0) sizes[e.name] = e.bytes;
  std::vector<std::pair<std::string, uint64_t>> toRead;
  bool dropped = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const size_t before = rides_.size();
    // Rides whose file is no longer listed leave the index.
    std::erase_if(rides_, [&](const RideSummary& r) { return sizes.count(r.file) == 0; });
    dropped = rides_.size() != before;
    std::map<std::string, uint64_t> indexed;
    for (const RideSummary& r : rides_) indexed[r.file] = r.bytes;
    for (const auto& [file, bytes] : sizes) {
      auto it = indexed.find(file);
      // Size is the only sign of change: a ride indexed at 1200 bytes and now at 1500 is read
      // again, one still at 1200 is not.
      if (it == indexed.end() || it->second != bytes) toRead.emplace_back(file, bytes);
    }
    // Newest first, so the top of the list fills in first.
    std::sort(toRead.begin(), toRead.end(), [](const auto& a, const auto& b) { return rideFileBefore(b.first, a.first); });
    done_ = 0;
    total_ = static_cast<int>(toRead.size());
    if (dropped) ++generation_;
  }
  int sinceSave = 0;
  for (const auto& item : toRead) {
    const std::string& file = item.first;
    RideSummary s;
    // Read without the lock. The size stored is the one listed before the read, so a file that
    // grows meanwhile differs at the next check and is read again.
    const bool ok = summarizeRideFile(files_, dir_, file, item.second, &s);
    std::lock_guard<std::mutex> lock(mutex_);
    ++done_;
    // An unreadable file counts as done, and an entry it already had stays as it was.
    if (!ok) continue;
    // Searched afresh for each ride, because the list may have changed while the file was being
    // read.
    auto it = std::find_if(rides_.begin(), rides_.end(), [&](const RideSummary& r) { return r.file == file; });
    if (it != rides_.end()) {
      s.name = it->name;
      if (s.stats.records == 0) rides_.erase(it);
      else *it = std::move(s);
    } else if (s.stats.records > 0) {
      // In its place, newest first: a rebuild of thousands of rides sorts nothing.
      auto at = std::lower_bound(rides_.begin(), rides_.end(), s.file, [](const RideSummary& r, const std::string& f) {
        return rideFileBefore(f, r.file);
      });
      rides_.insert(at, std::move(s));
    }
    // Raised per ride, so a reader can show the list filling up during a long rebuild.
    ++generation_;
    ++sinceSave;
  }
  // One save for the whole check instead of one per ride. A rebuild saves even when it found no
  // rides, which leaves a valid index for the next start.
  if (rebuild || dropped || sinceSave > 0) saveAsked_.store(true);
}

}  // namespace trips
