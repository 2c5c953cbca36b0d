// System: what the app asks of the desktop around it.
//
// Contract for openURL:
//  1. Only "http://" and "https://" addresses (scheme in any case) without control bytes or
//     blanks are opened; anything else is refused with a log line and false.
//  2. The opener program (default "xdg-open") gets the address as its one argument, started
//     without a shell, so no character of the address is interpreted. The call does not wait
//     for it; the child is reaped in the background.
//  3. False when the program cannot be started.
//  4. A platform that opens addresses itself (the phone's host activity) sets a handler; every
//     address that passes rule 1 goes to it instead of a program, and its answer is openURL's.
//     The phone build has no opener program: without a handler an address is logged and refused.
//
// Thread: frame thread.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace engine {

bool openURL(const std::string& url);

// Where addresses go instead of an opener program; nullptr returns to the program.
using URLHandler = std::function<bool(const std::string& url)>;
void setURLHandler(URLHandler handler);

// The program that opens addresses ("xdg-open"); looked up in PATH.
void setURLOpener(const std::string& program);

// Tests: receives the argument vector instead of starting a process; its result is openURL's.
// nullptr restores the real start.
using OpenURLHook = std::function<bool(const std::vector<std::string>& argv)>;
void setOpenURLHookForTests(OpenURLHook hook);

}  // namespace engine
