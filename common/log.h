#pragma once
// The log is standard error. Lines are plain sentences led by the part's name
// ("sound: ", "rec: ", ...); conditions that repeat are reported once or a few
// times, which log_limited keeps track of.
#include <atomic>
#include <cstdarg>

namespace m1 {

// printf-style line to the log (standard error); the caller supplies the "\n".
void log_line(const char* format, ...) __attribute__((format(printf, 1, 2)));
void log_line_v(const char* format, va_list args);

// A diagnostic line (display events, the GPU check's internals): kept in the
// log when the log is a file or a pipe, left off a terminal -- where the
// player reads the log -- unless M1_VERBOSE asks for it.
void log_detail(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The log left standard error for a file: `terminal` is a descriptor of the
// standard error the program started with, `path` the log file's path.
void log_moved(int terminal, const char* path);

// For text a player had to read that no box could show, once it is in the
// log: when the log is a file, the text and the log's path also go to the
// standard error the program started with, so a player at a terminal sees
// why the run ended. Nothing happens while the log is standard error itself.
void tell_terminal(const char* text);

// While it lives (and `on`), standard error goes nowhere when it is a
// terminal and M1_VERBOSE is not set: for a library call known to repeat
// complaints the player has already seen. A log file keeps them.
class terminal_hush {
public:
    explicit terminal_hush(bool on);
    ~terminal_hush();
    terminal_hush(const terminal_hush&) = delete;
    terminal_hush& operator=(const terminal_hush&) = delete;
private:
    int m_saved = -1;
};

// Counts reports of one repeating condition; allow() is true for the first
// `limit` calls only. Keep one per condition, usually as a static.
class log_limited {
public:
    explicit constexpr log_limited(unsigned limit = 1) : m_limit(limit) {}
    bool allow() { return m_count.fetch_add(1, std::memory_order_relaxed) < m_limit; }
    unsigned count() const { return m_count.load(std::memory_order_relaxed); }
private:
    unsigned m_limit;
    std::atomic<unsigned> m_count{0};
};

} // namespace m1
