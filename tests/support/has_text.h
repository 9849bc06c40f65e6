#pragma once
// Whether a log or a file's text holds a part: what most checks of a run's
// output ask.
#include <string>

namespace test_support {

inline bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

} // namespace test_support
