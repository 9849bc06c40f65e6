#pragma once
// What the recompiler's tests share: where their programs are assembled, the
// stack and frame registers, the counter cell they bump, and splitting a
// disassembly into its words.
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

namespace rec_test {

constexpr uint32_t CODE = 0x1000;
constexpr uint32_t SP = 31, FP = 30;
constexpr uint32_t COUNT = 0x9000;

inline std::vector<std::string> words(const std::string& s) {
    std::istringstream in(s);
    std::vector<std::string> w;
    for (std::string x; in >> x;) w.push_back(x);
    return w;
}

} // namespace rec_test
