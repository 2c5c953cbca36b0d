// bluez_double: runs a program against our BlueZ double on a private message bus.
//
//   bluez_double [set-up ...] -- PROGRAM ARGS...
//
// Starts a dbus-daemon of its own, serves BlueZ's objects on it (tests/bluez/BluezDouble.h),
// runs PROGRAM with DBUS_SYSTEM_BUS_ADDRESS pointing there (and every "@DATA@" in ARGS replaced
// by a fresh directory), plays the timed events, and exits with the program's exit code (1 when
// it had to be stopped at the time limit).
//
// Set-up:
//   --adapter NAME ADDRESS [off]          an adapter (powered unless "off")
//   --device ADDRESS NAME [FLAG ...]      a vehicle ("-" for NAME: none); flags: nus, cached, out (not in range),
//                                         adapter=NAME, write-request, decoy, REG=VALUE (main board)
//   --quirk NAME[=N]                      in-progress=N, failed=N, refuse, late-objects,
//                                         early-notify, disconnect-at-write=N
//   --at WHEN ACTION [ARG ...]            WHEN: seconds from the start, or connectK+S: S seconds after
//                                         the K-th connection (1 = the first). ACTIONS: leave ADDRESS,
//                                         return ADDRESS, power ADAPTER on|off, remove-adapter ADAPTER,
//                                         restart MS
//   --expect-reg ADDRESS REG=VALUE        after the run, the vehicle's main register holds VALUE
//                                         (else exit code 1): what the vehicle took, not the app's copy
//   --timeout SECONDS                     the program's limit (default 60)
//   --print-log                           the double's own log at the end
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "sim/VirtualVehicle.h"
#include "tests/bluez/BluezDouble.h"

namespace {

using namespace bluezdouble;

struct Event {
  double seconds = 0;
  int afterConnect = 0;  // 0: from the start
  std::vector<std::string> action;
  bool done = false;
};

int usage(const std::string& why) {
  std::fprintf(stderr, "bluez_double: %s (see the comment at the top of bluez_double_main.cpp)\n", why.c_str());
  return 2;
}

bool isOption(const std::string& s) { return s.rfind("--", 0) == 0; }

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  struct Adapter {
    std::string name, address;
    bool powered = true;
  };
  std::vector<Adapter> adapters;
  struct Dev {
    DeviceSetup setup;
    std::vector<std::pair<int, int>> regs;
  };
  std::vector<Dev> devices;
  std::vector<std::pair<std::string, sim::VirtualVehicle*>> vehicles;
  Quirks quirks;
  std::vector<Event> events;
  double timeout = 60;
  struct RegCheck {
    std::string address;
    int reg = 0, value = 0;
  };
  std::vector<RegCheck> regChecks;
  bool printLog = false;
  std::vector<std::string> program;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto need = [&](size_t n) { return i + n < args.size(); };
    if (a == "--") {
      program.assign(args.begin() + static_cast<long>(i) + 1, args.end());
      break;
    } else if (a == "--adapter") {
      if (!need(2)) return usage("--adapter NAME ADDRESS");
      Adapter ad{args[i + 1], args[i + 2]};
      i += 2;
      if (need(1) && args[i + 1] == "off") ad.powered = false, ++i;
      adapters.push_back(ad);
    } else if (a == "--device") {
      if (!need(2)) return usage("--device ADDRESS NAME");
      Dev d;
      d.setup.address = args[i + 1];
      d.setup.name = args[i + 2] == "-" ? "" : args[i + 2];
      i += 2;
      while (need(1) && !isOption(args[i + 1])) {
        const std::string f = args[++i];
        if (f == "nus") d.setup.nordicUart = true;
        else if (f == "cached") d.setup.cached = true;
        else if (f == "out") d.setup.inRange = false;
        else if (f == "write-request") d.setup.writeWithResponseOnly = true;
        else if (f == "decoy") d.setup.decoyFirst = true;
        else if (f.rfind("adapter=", 0) == 0) d.setup.adapter = f.substr(8);
        else if (f.find('=') != std::string::npos)
          d.regs.emplace_back(std::stoi(f.substr(0, f.find('=')), nullptr, 0), std::stoi(f.substr(f.find('=') + 1), nullptr, 0));
        else return usage("unknown device flag '" + f + "'");
      }
      devices.push_back(d);
    } else if (a == "--quirk") {
      if (!need(1)) return usage("--quirk NAME[=N]");
      const std::string q = args[++i];
      const size_t eq = q.find('=');
      const std::string name = q.substr(0, eq);
      const int n = eq == std::string::npos ? 1 : std::atoi(q.c_str() + eq + 1);
      if (name == "in-progress") quirks.inProgressConnects = n;
      else if (name == "failed") quirks.failedConnects = n;
      else if (name == "refuse") quirks.refuseConnect = true;
      else if (name == "late-objects") quirks.lateObjects = true;
      else if (name == "early-notify") quirks.notifyBeforeStartReply = true;
      else if (name == "disconnect-at-write") quirks.disconnectAfterWrites = n;
      else return usage("unknown quirk '" + name + "'");
    } else if (a == "--at") {
      if (!need(2)) return usage("--at WHEN ACTION");
      Event e;
      std::string when = args[++i];
      if (when.rfind("connect", 0) == 0) {
        const size_t plus = when.find('+');
        e.afterConnect = std::atoi(when.substr(7, plus - 7).c_str());
        e.seconds = plus == std::string::npos ? 0 : std::atof(when.c_str() + plus + 1);
        if (e.afterConnect <= 0) return usage("connectK+S counts connections from 1");
      } else {
        e.seconds = std::atof(when.c_str());
      }
      while (need(1) && !isOption(args[i + 1])) e.action.push_back(args[++i]);
      if (e.action.empty()) return usage("--at needs an action");
      events.push_back(e);
    } else if (a == "--expect-reg") {
      if (!need(2) || args[i + 2].find('=') == std::string::npos) return usage("--expect-reg ADDRESS REG=VALUE");
      const std::string rv = args[i + 2];
      regChecks.push_back({args[i + 1], std::stoi(rv.substr(0, rv.find('=')), nullptr, 0),
                           std::stoi(rv.substr(rv.find('=') + 1), nullptr, 0)});
      i += 2;
    } else if (a == "--timeout") {
      if (!need(1)) return usage("--timeout SECONDS");
      timeout = std::atof(args[++i].c_str());
    } else if (a == "--print-log") {
      printLog = true;
    } else {
      return usage("unknown option '" + a + "'");
    }
  }
  if (program.empty()) return usage("no program after --");

  PrivateBus bus;
  if (!bus.ok()) return usage("no private bus: " + bus.error());
  BluezDouble dbl(bus.address(), quirks);
  if (!dbl.ready()) return usage("the double could not own org.bluez");
  for (const Adapter& ad : adapters) dbl.addAdapter(ad.name, ad.address, ad.powered);
  for (const Dev& d : devices) {
    sim::VirtualVehicle& v = dbl.addDevice(d.setup);
    vehicles.emplace_back(d.setup.address, &v);
    for (auto [reg, value] : d.regs) v.setMainReg(reg, static_cast<int16_t>(value));
  }

  std::filesystem::path data = std::filesystem::temp_directory_path() / ("rd_bluez_journey_" + std::to_string(::getpid()));
  std::filesystem::remove_all(data);
  std::filesystem::create_directories(data);
  for (std::string& p : program) {
    for (size_t at; (at = p.find("@DATA@")) != std::string::npos;) p.replace(at, 6, data.string());
  }

  const pid_t child = ::fork();
  if (child == 0) {
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", bus.address().c_str(), 1);
    std::vector<char*> argvChild;
    for (std::string& p : program) argvChild.push_back(p.data());
    argvChild.push_back(nullptr);
    ::execvp(argvChild[0], argvChild.data());
    std::perror("bluez_double: exec");
    ::_exit(127);
  }
  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::now();
  std::vector<Clock::time_point> connections;
  auto seconds = [](Clock::duration d) { return std::chrono::duration<double>(d).count(); };
  int status = 0;
  int code = -1;
  while (code < 0) {
    const pid_t r = ::waitpid(child, &status, WNOHANG);
    if (r == child) {
      code = WIFEXITED(status) ? WEXITSTATUS(status) : 1;
      break;
    }
    const Clock::time_point now = Clock::now();
    if (seconds(now - start) > timeout) {
      std::fprintf(stderr, "bluez_double: the program ran past %.0f s; stopped\n", timeout);
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
      code = 1;
      break;
    }
    // Connections as the double saw them, for connectK+S events.
    const Stats st = dbl.stats();
    size_t seen = 0;
    for (const std::string& l : st.log)
      if (l.rfind("Connected ", 0) == 0) ++seen;
    while (connections.size() < seen) connections.push_back(now);
    for (Event& e : events) {
      if (e.done) continue;
      Clock::time_point base = start;
      if (e.afterConnect > 0) {
        if (static_cast<int>(connections.size()) < e.afterConnect) continue;
        base = connections[static_cast<size_t>(e.afterConnect - 1)];
      }
      if (seconds(now - base) < e.seconds) continue;
      e.done = true;
      const std::vector<std::string>& act = e.action;
      auto arg = [&](size_t k) { return k < act.size() ? act[k] : std::string(); };
      std::fprintf(stderr, "bluez_double: [%.1f s] %s %s %s\n", seconds(now - start), arg(0).c_str(), arg(1).c_str(),
                   arg(2).c_str());
      if (act[0] == "leave") dbl.vehicleLeaves(arg(1));
      else if (act[0] == "return") dbl.vehicleReturns(arg(1));
      else if (act[0] == "power") dbl.setPowered(arg(1), arg(2) == "on");
      else if (act[0] == "remove-adapter") dbl.removeAdapter(arg(1));
      else if (act[0] == "restart") dbl.restartDaemon(std::atoi(arg(1).c_str()));
      else std::fprintf(stderr, "bluez_double: unknown action '%s'\n", act[0].c_str());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (printLog) {
    for (const std::string& l : dbl.stats().log) std::fprintf(stderr, "bluez_double: %s\n", l.c_str());
  }
  for (const RegCheck& c : regChecks) {
    for (auto& [address, v] : vehicles) {
      if (address != c.address) continue;
      const int have = v->mainReg(c.reg);
      if (have != static_cast<int16_t>(c.value)) {
        std::fprintf(stderr, "bluez_double: the vehicle %s holds %d in register %d, expected %d\n", address.c_str(), have,
                     c.reg, c.value);
        if (code == 0) code = 1;
      }
    }
  }
  std::error_code ec;
  std::filesystem::remove_all(data, ec);
  return code;
}
