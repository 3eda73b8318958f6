#pragma once
// The program's start and end, in one function that the executable and the
// start tests share.

#include <functional>

// Initialises the automation layer, registers the servers the machine has
// (registerServers), creates the application and the window, runs the
// message loop and tears everything down again. Returns the exit code:
// 0 after a normal end, 1 when the window could not be built. --help and
// --version are answered on the terminal, without a window (exit 0).
int runQuorvel(int argc, char** argv, const std::function<void()>& registerServers);
