#pragma once
// Runs the start-up probe program with arguments and extra environment,
// standard output and standard error going to files (never a terminal).
// An `env` entry without "=" (e.g. "DISPLAY") takes that variable away.
#include <string>
#include <vector>

namespace startup_test {

struct probe_result {
    int exit_code = -1;
    std::string out, err;
};

probe_result run_probe(const std::vector<std::string>& args, const std::vector<std::string>& env,
                       const std::string& scratch);

} // namespace startup_test
