// build/ridedeck choosing its radio, as a user starts it: --radio bluez against a system bus that
// has BlueZ (our double on a private bus), the choice it makes by itself without --vehicle, and
// the clear errors when real and virtual vehicles are mixed.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "engine/Log.h"
#include "tests/bluez/BluezDouble.h"

namespace fs = std::filesystem;

namespace {

struct Outcome {
  int code = -1;
  std::string out;  // standard output and standard error together
};

class BluezProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    engine::setLogToStderr(false);
    dir_ = fs::temp_directory_path() / ("rd_bluez_program_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "data");
    ASSERT_TRUE(bus_.ok()) << bus_.error();
  }
  void TearDown() override {
    fs::remove_all(dir_);
    engine::setLogToStderr(true);
  }
  Outcome run(const std::string& args, const std::string& busAddress) {
    const std::string cmd = "DBUS_SYSTEM_BUS_ADDRESS='" + busAddress + "' " + std::string(RD_RIDEDECK_PATH) +
                            " --lang en --data-dir " + (dir_ / "data").string() + " " + args + " 2>&1";
    Outcome r;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return r;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
    const int status = pclose(p);
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
  }
  std::string script(const std::string& name, const std::string& body) {
    const fs::path p = dir_ / name;
    std::ofstream(p) << body;
    return p.string();
  }
  fs::path dir_;
  bluezdouble::PrivateBus bus_;
};

TEST_F(BluezProgramTest, RealAndVirtualVehiclesDoNotMix) {
  bluezdouble::BluezDouble dbl(bus_.address());
  dbl.addAdapter("hci0", "00:1A:7D:DA:71:01");
  struct Case {
    const char* name;
    std::string args, says;
  } cases[] = {
      {"--vehicle beside --radio bluez", "--radio bluez --vehicle MiniVorda-01 --headless --run-for 0.1",
       "--radio bluez reaches real vehicles; --vehicle adds virtual ones"},
      {"a script's vehicle line", "--radio bluez --script " + script("steer.rds", "start\nwait 0.1\nvehicle 0 set 34 55\n"),
       "steer.rds:3: vehicle lines steer virtual vehicles, and --radio bluez reaches real ones"},
      {"a script's add-vehicle line", "--radio bluez --script " + script("add.rds", "add-vehicle Vorda-7\nstart\n"),
       "add.rds:1: add-vehicle lines steer virtual vehicles"},
      {"a script's expect sent line", "--radio bluez --script " + script("sent.rds", "start\nexpect sent 55 AA ..\n"),
       "sent.rds:2: expect sent reads the air of virtual vehicles"},
      {"a bad UUID", "--radio bluez --ble-uuids ffe0,nope,ffe1 --headless --run-for 0.1", "'nope' is not a UUID"},
      {"--radio-thread beside --radio bluez", "--radio bluez --radio-thread --headless --run-for 0.1",
       "--radio-thread is for virtual vehicles"},
      {"an unknown radio", "--radio carrier-pigeon", "--radio takes virtual or bluez"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome r = run(c.args, bus_.address());
    EXPECT_EQ(r.code, 2) << r.out;
    EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("ridedeck: ran "), std::string::npos) << "nothing ran: " << r.out;
  }
}

TEST_F(BluezProgramTest, WithoutVehicleTheProgramTakesBluezWhenItHasAnAdapter) {
  struct Case {
    const char* name;
    bool daemon, adapter;
    std::string args, says, ran;
  } cases[] = {
      {"BlueZ with an adapter", true, true, "--headless --run-for 0.5", "reaching real vehicles over Bluetooth",
       "of real time"},
      {"--radio virtual all the same", true, true, "--radio virtual --headless --run-for 0.5",
       "0 virtual vehicle(s) in range", "of simulated time"},
      {"BlueZ without an adapter", true, false, "--headless --run-for 0.5",
       "BlueZ has no Bluetooth adapter. To ride a virtual vehicle: ridedeck --vehicle MiniVorda-01", "of simulated time"},
      {"no BlueZ on the bus", false, false, "--headless --run-for 0.5", "BlueZ is not on the system bus",
       "of simulated time"},
      {"a virtual vehicle named", true, true, "--vehicle MiniVorda-01 --headless --run-for 0.5",
       "1 virtual vehicle(s) in range", "of simulated time"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<bluezdouble::BluezDouble> dbl;
    if (c.daemon) dbl = std::make_unique<bluezdouble::BluezDouble>(bus_.address());
    if (c.adapter) dbl->addAdapter("hci0", "00:1A:7D:DA:71:01");
    const Outcome r = run(c.args, bus_.address());
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(c.ran), std::string::npos) << r.out;
  }
  // No system bus at all: virtual, and the way to a virtual vehicle is shown.
  const Outcome r = run("--headless --run-for 0.5", "unix:path=" + (dir_ / "no-bus").string());
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_NE(r.out.find("the system bus cannot be reached"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("ridedeck --vehicle MiniVorda-01"), std::string::npos) << r.out;
}

}  // namespace
