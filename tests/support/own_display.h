#pragma once
// A shell script run on an X server of its own (xvfb-run), so that the keys
// it types with xdotool reach only the program it starts: the other tests'
// windows on the shared test display carry the same title.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>

namespace test_support {

// Runs `script` with bash on a new X server whose screen is `screen` (e.g.
// "1024x768x24"), ended after 240 s at the most. Returns the script's exit
// code, -1 when it didn't exit (a signal, the time limit, no X server).
//
// The script's own exit code is what counts, written by the script itself:
// xvfb-run's status also says how its own tidying up went, and once, with
// many tests beside it, it failed removing its temporary folder after the
// script had finished (exit 5, the script's code lost). The authority file
// lives in a folder of ours, so xvfb-run makes no folder to remove.
//
// -noreset: by default the server resets when its last client leaves and
// turns away whoever connects meanwhile; a script's xdotool, polling for the
// window, connects and leaves while the program starts, and once the program
// met such a reset ("x11 not available") and the script waited out its time.
inline int run_on_own_display(const std::string& script, const std::string& screen) {
    char folder[] = "/tmp/m1-own-display-XXXXXX";
    if (!mkdtemp(folder)) return -1;
    const std::string code_file = std::string(folder) + "/code";
    const std::string wrapped = "( " + script + "\n); echo $? >" + code_file;
    std::string quoted;
    for (char c : wrapped) {
        if (c == '"' || c == '$' || c == '\\' || c == '`') quoted += '\\';
        quoted += c;
    }
    const int status = std::system(("timeout 240 xvfb-run -a -f " + std::string(folder) + "/Xauthority -s '-screen 0 " +
                                    screen + " -noreset' bash -c \"" + quoted + "\"")
                                       .c_str());
    int code = -1;
    std::ifstream in(code_file);
    if (!(in >> code)) code = -1;
    if (code >= 0 && !(WIFEXITED(status) && WEXITSTATUS(status) == code))
        std::fprintf(stderr, "[test: xvfb-run's status was %d after the script's exit code %d]\n", status, code);
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return code;
}

} // namespace test_support
