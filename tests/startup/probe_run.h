#pragma once
// Runs the start-up probe program with arguments and extra environment,
// standard output and standard error going to files (never a terminal).
// An `env` entry without "=" (e.g. "DISPLAY") takes that variable away.
#include <string>
#include <sys/types.h>
#include <vector>

namespace startup_test {

struct probe_result {
    int exit_code = -1;
    std::string out, err;
};

probe_result run_probe(const std::vector<std::string>& args, const std::vector<std::string>& env,
                       const std::string& scratch);

// The same in two steps, for a test that acts on the running program (stops
// it with a signal, say): start it, then wait for it and read its output.
// The exit code stays -1 when a signal ended it.
pid_t start_probe(const std::vector<std::string>& args, const std::vector<std::string>& env,
                  const std::string& scratch);
probe_result wait_probe(pid_t pid, const std::string& scratch);

} // namespace startup_test
