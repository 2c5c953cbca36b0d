// PrivateBus: a dbus-daemon of the test's own, with a configuration that lets anyone own and send.
#include "tests/bluez/BluezDouble.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace bluezdouble {

// Gives a test a message bus of its own: the constructor writes a configuration into a fresh
// directory, starts dbus-daemon on it and waits for its socket, and the destructor ends the daemon
// and deletes the directory. A failed mkdtemp, fork or start is reported in error_ rather than
// thrown, and address_ is set only once the socket exists.
PrivateBus::PrivateBus() {
  char tmpl[] = "/tmp/rd_bluez_bus_XXXXXX";
  if (!::mkdtemp(tmpl)) {
    error_ = "mkdtemp failed";
    return;
  }
  // Set only after mkdtemp succeeded, so the destructor has nothing to delete otherwise.
  dir_ = tmpl;
  const std::string socket = dir_ + "/system_bus_socket";
  const std::string conf = dir_ + "/bus.conf";
  std::ofstream(conf) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                         " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                         "<busconfig>\n"
                         "  <listen>unix:path=" << socket << "</listen>\n"
                         "  <auth>EXTERNAL</auth>\n"
                         "  <policy context=\"default\">\n"
                         "    <allow user=\"*\"/>\n"
                         "    <allow own=\"*\"/>\n"
                         "    <allow send_type=\"method_call\"/>\n"
                         "    <allow send_type=\"signal\"/>\n"
                         "    <allow send_type=\"method_return\"/>\n"
                         "    <allow send_type=\"error\"/>\n"
                         "    <allow receive_type=\"method_call\"/>\n"
                         "    <allow receive_type=\"signal\"/>\n"
                         "    <allow receive_type=\"method_return\"/>\n"
                         "    <allow receive_type=\"error\"/>\n"
                         "  </policy>\n"
                         "</busconfig>\n";
  const pid_t pid = ::fork();
  if (pid == 0) {
    const std::string arg = "--config-file=" + conf;
    // Its notes (an fd limit it may not raise in a sandbox) are not the test's.
    const int devnull = ::open("/dev/null", O_WRONLY);
    if (devnull >= 0) ::dup2(devnull, 2);
    ::execlp("dbus-daemon", "dbus-daemon", arg.c_str(), "--nofork", "--nopidfile", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  if (pid < 0) {
    error_ = "fork failed";
    return;
  }
  pid_ = pid;
  // 500 tries with 10 ms between them make the 5 s of the message below.
  for (int i = 0; i < 500; ++i) {
    struct stat st;
    if (::stat(socket.c_str(), &st) == 0) {
      address_ = "unix:path=" + socket;
      return;
    }
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      // waitpid has reaped the child, so its number may be reused; -1 keeps the destructor from
      // signalling a stranger.
      pid_ = -1;
      error_ = "dbus-daemon ended at once (is it installed? scripts/deps.sh)";
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  error_ = "dbus-daemon did not open its socket in 5 s";
}

PrivateBus::~PrivateBus() {
  // kill with -1 would signal all processes the user may reach, hence the test. Waiting for the
  // exit reaps the child and keeps it from using the directory while it is deleted.
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  if (!dir_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
}

}  // namespace bluezdouble
