#include "tests/startup/probe_run.h"

#include "tests/startup/temp_tree.h"
#include "tests/support/build_paths.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace startup_test {

pid_t start_probe(const std::vector<std::string>& args, const std::vector<std::string>& env,
                  const std::string& scratch) {
    std::vector<std::string> argv_text = {test_support::build_path(M1_STARTUP_PROBE)};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);

    // The probe sees this process's environment plus the given entries; the
    // per-user folder lands in the scratch folder, never in the real home.
    // An entry without "=" takes that variable away.
    std::vector<std::string> env_text = {"XDG_DATA_HOME=" + scratch + "/xdg", "HOME=" + scratch + "/home"};
    auto removed = [&](const std::string& entry) {
        return std::any_of(env.begin(), env.end(), [&](const std::string& e) {
            return e.find('=') == std::string::npos && entry.starts_with(e + "=");
        });
    };
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        if (!entry.starts_with("XDG_DATA_HOME=") && !entry.starts_with("HOME=") && !entry.starts_with("M1_") &&
            !removed(entry))
            env_text.push_back(entry);
    }
    for (const std::string& e : env)
        if (e.find('=') != std::string::npos) env_text.push_back(e);
    // The runs check the GPU's composition where the renderer takes it, the
    // build root's software rasteriser included: a run that wants the start's
    // own race names M1_GPU_2D (without "=" to take it away).
    if (std::none_of(env.begin(), env.end(), [](const std::string& e) { return e.starts_with("M1_GPU_2D"); }))
        env_text.push_back("M1_GPU_2D=1");
    std::vector<char*> envp;
    for (std::string& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);

    const std::string out_path = scratch + "/probe.out", err_path = scratch + "/probe.err";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

namespace {

// A run that never ends (held paused, waiting for a key no one sends) is
// killed after this long: its test then fails with the program's output,
// instead of the whole test program meeting ctest's limit without a word.
constexpr int probe_limit_ms = 240'000;

// Whether the program ended within the limit; if not, it is killed.
bool ended_in_time(pid_t pid) {
    const int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0) return true;  // no pidfd here: wait without a limit
    pollfd ended{fd, POLLIN, 0};
    int ready;
    do {
        ready = poll(&ended, 1, probe_limit_ms);
    } while (ready < 0 && errno == EINTR);
    close(fd);
    if (ready != 0) return true;
    kill(pid, SIGKILL);
    return false;
}

} // namespace

probe_result wait_probe(pid_t pid, const std::string& scratch) {
    probe_result r;
    int status = 0;
    const bool in_time = pid <= 0 || ended_in_time(pid);
    if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) r.exit_code = WEXITSTATUS(status);
    r.out = read_text(scratch + "/probe.out");
    r.err = read_text(scratch + "/probe.err");
    if (!in_time) r.err += "\n[test: the program was killed after " + std::to_string(probe_limit_ms / 1000) + " s]\n";
    return r;
}

probe_result run_probe(const std::vector<std::string>& args, const std::vector<std::string>& env,
                       const std::string& scratch) {
    return wait_probe(start_probe(args, env, scratch), scratch);
}

} // namespace startup_test
