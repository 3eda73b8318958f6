#pragma once
// What Quorvel answers on the terminal instead of opening its window:
// --help and --version. Everything else on the command line is left to Qt
// and the window, as before.

#include <optional>

// The exit code when the command line was such a question and has been
// answered on standard output; nothing when the window is to open.
// Creates no window and needs no display.
std::optional<int> answerCommandLine(int argc, char** argv);
