// Power loss during a save. A forked child saves a file and dies at one file-system call after
// another (CrashPoints.h), every point in turn; after each death the file on the disk must be the
// old complete file or the new one, never a mix, and the persisted store read by a fresh start
// must hold all of the old values or all of the new ones. The recorded call order shows that a
// loss of unsynced data cannot publish a partial file either: each file's data is synced before
// the rename that puts it in place.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>

#include "CrashPoints.h"
#include "engine/Log.h"
#include "engine/platform/FileUtils.h"
#include "engine/platform/UserDefault.h"

namespace fs = std::filesystem;
using crashpoints::Op;

namespace {

std::string readAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string pattern(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

class PowerLoss : public ::testing::Test {
 protected:
  fs::path dir_;
  void SetUp() override {
    engine::setLogToStderr(false);
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fs::temp_directory_path() / ("rd_power_" + std::string(info->name()) + "_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    engine::FileUtils::getInstance()->setWritablePath(dir_.string());
    engine::UserDefault::getInstance()->purgeForTests();
  }
  void TearDown() override {
    engine::setAtomicWriteFaultForTests(engine::AtomicWriteFault::None);
    engine::UserDefault::getInstance()->purgeForTests();
    engine::FileUtils::getInstance()->setWritablePath("");
    fs::remove_all(dir_);
  }

  // Runs `save` in a child that dies at call k; returns true when the child died there, false
  // when the save finished first (k is past the last call).
  template <typename Save>
  bool runToCrashPoint(int k, Save save) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      crashpoints::arm(k);
      save();
      crashpoints::disarm();
      ::_exit(0);
    }
    int status = 0;
    EXPECT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status)) << "child at crash point " << k << " did not exit";
    const int code = WEXITSTATUS(status);
    EXPECT_TRUE(code == 0 || code == crashpoints::kCrashExit) << "child exit " << code;
    return code == crashpoints::kCrashExit;
  }

  // Temporary files left behind by a death, removed so that each point starts alike.
  int removeLeftovers(const std::string& target) {
    int n = 0;
    for (const auto& e : fs::directory_iterator(dir_)) {
      const std::string name = e.path().filename().string();
      if (name != target && name.rfind(target, 0) == 0) {
        fs::remove(e.path());
        ++n;
      }
    }
    return n;
  }
};

// The order that makes the rename safe: every fd written to is synced after its last write and
// before the rename that publishes it, and the rename is followed by a sync of the directory.
void expectSyncedBeforeRename(const std::vector<crashpoints::Call>& calls) {
  int renames = 0;
  for (size_t i = 0; i < calls.size(); ++i) {
    if (calls[i].op != Op::Rename) continue;
    ++renames;
    std::map<int, bool> synced;  // fd -> synced since its last write
    for (size_t j = 0; j < i; ++j) {
      if (calls[j].op == Op::Write) synced[calls[j].fd] = false;
      if (calls[j].op == Op::Fsync && synced.count(calls[j].fd)) synced[calls[j].fd] = true;
    }
    for (const auto& [fd, ok] : synced) EXPECT_TRUE(ok) << "fd " << fd << " renamed with unsynced data";
    bool dirSynced = false;
    for (size_t j = i + 1; j < calls.size(); ++j) dirSynced = dirSynced || calls[j].op == Op::Fsync;
    EXPECT_TRUE(dirSynced) << "the rename is not made durable";
  }
  EXPECT_EQ(renames, 1);
}

TEST_F(PowerLoss, AtomicWriteLeavesOldOrNewFileAtEveryCrashPoint) {
  // Sizes: empty, one byte, one piece, many pieces (an update image).
  for (size_t newSize : {size_t{0}, size_t{1}, size_t{999}, size_t{64 * 1024 + 17}}) {
    SCOPED_TRACE("new size " + std::to_string(newSize));
    const fs::path path = dir_ / "update.bin";
    const std::string oldData = pattern(5000, 1);
    const std::string newData = pattern(newSize, 2);
    ASSERT_TRUE(engine::writeFileAtomically(path.string(), oldData.data(), oldData.size()));

    int points = 0, sawOld = 0, sawNew = 0;
    for (int k = 1;; ++k) {
      const bool crashed = runToCrashPoint(
          k, [&] { engine::writeFileAtomically(path.string(), newData.data(), newData.size()); });
      const std::string now = readAll(path);
      ASSERT_TRUE(now == oldData || now == newData) << "mixed file after crash point " << k << " (" << now.size()
                                                    << " bytes)";
      if (!crashed) {
        EXPECT_EQ(now, newData) << "a finished save must leave the new file";
        break;
      }
      ++points;
      (now == oldData ? sawOld : sawNew)++;
      removeLeftovers("update.bin");
      ASSERT_TRUE(engine::writeFileAtomically(path.string(), oldData.data(), oldData.size()));
      ASSERT_LT(k, 1000) << "the save never finishes";
    }
    // Each point was reached: before the rename the old file, after it the new one.
    std::printf("update.bin of %zu bytes: %d crash points, old file after %d, new after %d\n", newSize, points,
                sawOld, sawNew);
    EXPECT_GE(points, 5);
    EXPECT_GE(sawOld, 4);
    EXPECT_GE(sawNew, 1);

    crashpoints::arm(0);
    ASSERT_TRUE(engine::writeFileAtomically(path.string(), newData.data(), newData.size()));
    crashpoints::disarm();
    EXPECT_EQ(static_cast<int>(crashpoints::calls().size()), points);
    expectSyncedBeforeRename(crashpoints::calls());
  }
}

TEST_F(PowerLoss, FailedWriteLeavesOldFileAndNoTemporary) {
  const fs::path path = dir_ / "V.xml";
  const std::string oldData = "<v><a version=\"1\"/></v>";
  const std::string newData = pattern(3000, 3);
  ASSERT_TRUE(engine::writeFileAtomically(path.string(), oldData.data(), oldData.size()));
  for (auto fault : {engine::AtomicWriteFault::ShortWrite, engine::AtomicWriteFault::BeforeRename}) {
    engine::setAtomicWriteFaultForTests(fault);
    EXPECT_FALSE(engine::writeFileAtomically(path.string(), newData.data(), newData.size()));
    engine::setAtomicWriteFaultForTests(engine::AtomicWriteFault::None);
    EXPECT_EQ(readAll(path), oldData);
    EXPECT_EQ(removeLeftovers("V.xml"), 0) << "a failed save left its temporary file";
  }
}

// The store as the app uses it: a set rewrites the whole file, so a death during the save of one
// key must not cost any other key.
TEST_F(PowerLoss, StoreKeepsAllOldOrAllNewValuesAtEveryCrashPoint) {
  engine::UserDefault* store = engine::UserDefault::getInstance();
  store->setStringForKey("lastConnDevice", "MiniVorda-01");
  store->setBoolForKey("MetricValue", false);
  store->setIntegerForKey("_lyMode", 1);
  // Enough values that the file takes several writes.
  for (int i = 0; i < 40; ++i) store->setStringForKey("QRW:H2Vorda " + std::to_string(i), pattern(40, 10 + i));
  const fs::path path = store->filePath();
  const std::string oldFile = readAll(path);
  ASSERT_GT(oldFile.size(), 2 * crashpoints::kWritePiece);

  int points = 0;
  for (int k = 1;; ++k) {
    store->reloadFromDisk();
    const bool crashed = runToCrashPoint(k, [&] {
      store->setStringForKey("lastConnDevice", "EKickOne");
      store->setIntegerForKey("_lyMode", 0);
    });
    // A fresh start reads the file.
    store->reloadFromDisk();
    const std::string name = store->getStringForKey("lastConnDevice", "defaultNoDevice");
    const int lyMode = store->getIntegerForKey("_lyMode", -1);
    ASSERT_TRUE(name == "MiniVorda-01" || name == "EKickOne") << "crash point " << k << ": " << name;
    // The two sets are two saves: the second never lands without the first.
    ASSERT_FALSE(name == "MiniVorda-01" && lyMode == 0) << "crash point " << k;
    EXPECT_EQ(store->getBoolForKey("MetricValue", true), false) << "crash point " << k;
    for (int i = 0; i < 40; ++i)
      ASSERT_EQ(store->getStringForKey("QRW:H2Vorda " + std::to_string(i), ""), pattern(40, 10 + i))
          << "crash point " << k << " lost key " << i;
    if (!crashed) {
      EXPECT_EQ(name, "EKickOne");
      EXPECT_EQ(lyMode, 0);
      break;
    }
    ++points;
    removeLeftovers("UserDefault.xml");
    ASSERT_TRUE(engine::writeFileAtomically(path.string(), oldFile.data(), oldFile.size()));
    ASSERT_LT(k, 1000);
  }
  std::printf("store of %zu bytes, two sets: %d crash points\n", oldFile.size(), points);
  EXPECT_GE(points, 10);
}

// A save that fails (full disk) keeps the value in memory and the old file on the disk; the next
// flush writes it.
TEST_F(PowerLoss, StoreFlushRetriesAFailedSave) {
  engine::UserDefault* store = engine::UserDefault::getInstance();
  store->setStringForKey("lastConnDevice", "MiniVorda-01");
  engine::setAtomicWriteFaultForTests(engine::AtomicWriteFault::ShortWrite);
  store->setStringForKey("lastConnDevice", "EKickOne");
  EXPECT_FALSE(store->flush());
  EXPECT_EQ(store->getStringForKey("lastConnDevice", ""), "EKickOne");
  engine::setAtomicWriteFaultForTests(engine::AtomicWriteFault::None);
  std::map<std::string, std::string> onDisk;
  const std::string file = readAll(store->filePath());
  ASSERT_TRUE(engine::UserDefault::parseFile(reinterpret_cast<const uint8_t*>(file.data()), file.size(), onDisk));
  EXPECT_EQ(onDisk["lastConnDevice"], "MiniVorda-01");
  EXPECT_TRUE(store->flush());
  store->reloadFromDisk();
  EXPECT_EQ(store->getStringForKey("lastConnDevice", ""), "EKickOne");
}

}  // namespace
