#include "common/log.h"

#include <cstdio>

namespace m1 {

void log_line_v(const char* format, va_list args) {
    std::vfprintf(stderr, format, args);
}

void log_line(const char* format, ...) {
    va_list args;
    va_start(args, format);
    log_line_v(format, args);
    va_end(args);
}

} // namespace m1
