// What the rider does with a ride: export (one ride, or all of them on a thread of their own),
// rename and delete.
#include <filesystem>
#include <thread>

#include "app/GameStrings.h"
#include "engine/Log.h"
#include "engine/platform/FileUtils.h"
#include "engine/ui/Text.h"
#include "link/HostBridge.h"
#include "trips/RideGpx.h"
#include "trips/RideLog.h"
#include "trips/RidesPageCommon.h"
#include "ui/UserInterface.h"

namespace trips {
using namespace rides_page;

std::string RideLog::exportDir() const { return engine::FileUtils::getInstance()->getWritablePath() + "exports"; }

namespace {
// Copies one file into dir under its own name, replacing a copy left by an earlier export.
// Failures come back through ec instead of exceptions; when the folder could not be made, the copy
// into it fails and reports that. *error is written only on failure, so a caller looping over
// files keeps the last failure.
bool copyInto(const std::string& from, const std::string& dir, std::string* error) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  const std::filesystem::path to = std::filesystem::path(dir) / std::filesystem::path(from).filename();
  std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, ec);
  if (ec) *error = to.string() + ": " + ec.message();
  return !ec;
}
}  // namespace

// Tries the host's sharing with the CSV and its GPX, then with the CSV alone, and last copies the
// CSV to the export folder. The GPX is written straight into that folder, so the fallback leaves
// both files together.
void RideLog::ExportRide() {
  if (openFile_.empty()) return;
  const std::string path = rideDir() + "/" + openFile_;
  HostBridge* host = hostBridge();
  // A ride with a track goes as its GPX too, which map apps open.
  std::string gpx;
  if (openSummary_.stats.hasPosition) {
    std::error_code ec;
    std::filesystem::create_directories(exportDir(), ec);
    // Cuts the four characters of ".csv": "20261224T210509Z.csv" becomes "20261224T210509Z.gpx".
    const std::string stem = openFile_.substr(0, openFile_.size() - 4);
    gpx = exportDir() + "/" + stem + ".gpx";
    int err = 0;
    const std::string name = openSummary_.name.empty() ? localDate(openSummary_.stats.startUnixMs) : openSummary_.name;
    // A failed GPX only empties the path; the export goes on with the CSV.
    if (!exportRideGpx(posixRideFiles(), path, name, gpx, &err)) gpx.clear();
  }
  bool shared = false;
  if (host && !gpx.empty()) shared = host->shareFiles({path, gpx});
  if (host && !shared) shared = host->shareFile(path);
  if (shared) {
    if (path_) path_->setString(riderText("ride_shared"));
    return;
  }
  // Without sharing on the host the rider still gets the files, in a folder the page names.
  std::string error;
  // When the copy fails the ride's own file is still there, so the page names that path instead.
  if (!copyInto(path, exportDir(), &error)) {
    engine::log("ride log: export: %s", error.c_str());
    if (path_) path_->setString(riderText("ride_saved_at") + " " + path);
    return;
  }
  if (path_) path_->setString(riderText("ride_saved_in") + " " + exportDir());
}

void RideLog::ExportAllRides() {
  if (exportBusy_.load()) return;
  std::vector<std::string> paths;
  for (const RideSummary& r : index_->all()) paths.push_back(rideDir() + "/" + r.file);
  if (paths.empty()) return;
  HostBridge* host = hostBridge();
  if (host && host->shareFiles(paths)) {
    exportNote_ = riderText("ride_shared");
    return;
  }
  // Copies can be the whole budget (up to 2000 MiB): on a thread of their own, the note counting.
  if (exporter_.joinable()) exporter_.join();
  // The counters are set before exportBusy_ goes up, so whoever sees it busy reads this run's
  // total and not the last one's.
  exportDone_.store(0);
  exportTotal_.store(static_cast<int>(paths.size()));
  exportBusy_.store(true);
  exportNote_.clear();
  const std::string dir = exportDir();
  // paths and dir are captured by value because this method returns while the thread still runs.
  // The join above is needed even though the last run has ended: assigning to a std::thread that
  // is still joinable ends the program.
  exporter_ = std::thread([this, paths, dir] {
    std::string error;
    int copied = 0;
    for (const std::string& p : paths) {
      // The bool adds 1 for a successful copy, while exportDone_ also counts failed ones and so
      // reaches the total either way.
      copied += copyInto(p, dir, &error);
      exportDone_.fetch_add(1);
    }
    if (!error.empty()) engine::log("ride log: export: %s", error.c_str());
    engine::log("ride log: exported %d rides to %s", copied, dir.c_str());
    exportBusy_.store(false);
  });
  exportNote_ = riderText("ride_saved_in") + " " + dir;
}

// Blocks until the copying ends. The worker uses this object's members, so it has to be joined
// before the object goes away.
void RideLog::waitExports() {
  if (exporter_.joinable()) exporter_.join();
}

void RideLog::AskRenameRide() {
  if (openFile_.empty()) return;
  HostBridge* host = hostBridge();
  const std::string file = openFile_;
  // The callback carries its own copy of the file name, so an answer that arrives after another
  // ride was opened still renames the ride that was asked about.
  const bool asked = host && host->askText(riderText("ride_rename_title"), openSummary_.name, [this, file](const std::string& name) {
    RenameRide(file, name);
  });
  if (!asked && path_) path_->setString(riderText("ride_rename_none"));
}

bool RideLog::RenameRide(const std::string& file, const std::string& name) {
  // One line, of a sensible length: the list row shows it before the date.
  std::string clean;
  // Control characters such as line breaks are dropped. The cast matters where char is signed: the
  // bytes of a UTF-8 letter would be negative there and be dropped too.
  for (char c : name)
    if (static_cast<unsigned char>(c) >= 0x20) clean += c;
  constexpr size_t kMaxName = 60;
  if (clean.size() > kMaxName) {
    // The limit is in bytes and can fall inside a UTF-8 character. If bytes 59 and 60 are the
    // first two of a three-byte character, the loop removes the continuation byte, the next line
    // the lead byte, and 58 bytes remain.
    clean.resize(kMaxName);
    while (!clean.empty() && (static_cast<unsigned char>(clean.back()) & 0xC0) == 0x80) clean.pop_back();
    if (!clean.empty() && static_cast<unsigned char>(clean.back()) >= 0xC0) clean.pop_back();
  }
  if (!index_->rename(file, clean)) return false;
  if (file == openFile_) {
    index_->find(file, &openSummary_);
    const bool metric = ui_->_isMetric;
    if (summary_)
      summary_->setString(rideTitle(openSummary_) + "   " + durationText(openSummary_.stats.durationMs) + "\n" +
                          timesLine(openSummary_.stats) + "\n" + totalsLine(openSummary_.stats, metric) + "\n" +
                          energyLine(openSummary_.stats, metric));
    if (path_) path_->setString(riderText("ride_renamed"));
  }
  layoutRideWindow(true);
  return true;
}

void RideLog::AskDeleteRide() {
  if (openFile_.empty()) return;
  // Only this flag lets ConfirmDelete act, so an answer with no question pending does nothing.
  deleteAsked_ = true;
  show(deleteBox_, true);
}

void RideLog::ConfirmDelete(bool yes) {
  if (!deleteAsked_) return;
  // Lowered before CloseRide runs, because that calls ConfirmDelete(false) again, which then
  // returns at once.
  deleteAsked_ = false;
  show(deleteBox_, false);
  if (!yes) return;
  const std::string file = openFile_;
  if (!DeleteRide(file)) {
    if (path_) path_->setString(riderText("ride_delete_failed"));
    return;
  }
  CloseRide();
}

bool RideLog::DeleteRide(const std::string& file) {
  // A name that passes has digits, 'T', 'Z' and the suffix in fixed places, so no folder separator
  // can lead the removal out of the ride folder.
  if (parseRideFileName(file) < 0) return false;
  // The ride being written is the recorder's: it is not taken from under it.
  const std::string current = recorder_->currentFile();
  if (!current.empty() && current == rideDir() + "/" + file) return false;
  // The index forgets the ride only once the file is gone, so a failed removal keeps it listed.
  if (!posixRideFiles().remove(rideDir() + "/" + file)) return false;
  index_->forget(file);
  engine::log("ride log: deleted %s", file.c_str());
  layoutRideWindow(true);
  return true;
}

}  // namespace trips
