/*
 * Writes formatted lines to standard error and, once log_moved has stored a descriptor and path,
 * repeats urgent text on the terminal the program began with. Until that call tell_terminal does
 * nothing. log_detail and terminal_hush both ask verbose() and isatty, so M1_VERBOSE or a
 * redirected log turns off their silencing.
 */
#include "common/log.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <fcntl.h>
#include <unistd.h>

namespace m1 {

namespace {

int terminal_fd = -1;
std::string log_path;

} // namespace

void log_moved(int terminal, const char* path) {
    terminal_fd = terminal;
    log_path = path;
}

void tell_terminal(const char* text) {
    if (terminal_fd < 0) return;
    const std::string message = std::string(text) + "\n\n(the log: " + log_path + ")\n";
    for (std::size_t done = 0; done < message.size();) {
        const ssize_t wrote = ::write(terminal_fd, message.data() + done, message.size() - done);
        if (wrote <= 0) return;  // nobody is reading; the log has it
        done += static_cast<std::size_t>(wrote);
    }
}

void log_line_v(const char* format, va_list args) {
    std::vfprintf(stderr, format, args);
}

void log_line(const char* format, ...) {
    va_list args;
    va_start(args, format);
    log_line_v(format, args);
    va_end(args);
}

namespace {

bool verbose() {
    // Read once, on the first call; a later change to the environment has no effect.
    static const bool on = std::getenv("M1_VERBOSE") != nullptr;
    return on;
}

} // namespace

terminal_hush::terminal_hush(bool on) {
    if (!on || verbose() || !::isatty(STDERR_FILENO)) return;
    const int nowhere = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (nowhere < 0) return;
    // Text already buffered must reach the terminal before the descriptor is pointed elsewhere.
    std::fflush(stderr);
    // If this copy fails, m_saved stays negative, standard error is left alone and the destructor
    // has nothing to restore.
    m_saved = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    if (m_saved >= 0) ::dup2(nowhere, STDERR_FILENO);
    ::close(nowhere);
}

terminal_hush::~terminal_hush() {
    if (m_saved < 0) return;
    std::fflush(stderr);
    ::dup2(m_saved, STDERR_FILENO);
    ::close(m_saved);
}

void log_detail(const char* format, ...) {
    if (!verbose() && ::isatty(STDERR_FILENO)) return;
    va_list args;
    va_start(args, format);
    log_line_v(format, args);
    va_end(args);
}

} // namespace m1
