#pragma once
// A shell script run on an X server of its own (xvfb-run), so that the keys
// it types with xdotool reach only the program it starts: the other tests'
// windows on the shared test display carry the same title.
#include <cstdlib>
#include <string>
#include <sys/wait.h>

namespace test_support {

// Runs `script` with bash on a new X server whose screen is `screen` (e.g.
// "1024x768x24"), ended after 240 s at the most. Returns the script's exit
// code, -1 when it didn't exit (a signal).
inline int run_on_own_display(const std::string& script, const std::string& screen) {
    std::string quoted;
    for (char c : script) {
        if (c == '"' || c == '$' || c == '\\' || c == '`') quoted += '\\';
        quoted += c;
    }
    const int status =
        std::system(("timeout 240 xvfb-run -a -s '-screen 0 " + screen + "' bash -c \"" + quoted + "\"").c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace test_support
