#pragma once
// Which build this is. The identity text is stored beside findings that only
// hold for the build that made them (the Auto renderer's choice in
// "settings.ini", the GPU start marker), so another build looks again.
#include <string_view>

namespace build {

// The program's version text, e.g. "0.1".
const char* version();

// The build date as the compiler gives it ("Dec 16 2026").
const char* date();

// Exactly identity_length characters: version, build date and source
// revision separated by single blanks; the revision is cut or padded to fit.
inline constexpr std::size_t identity_length = 26;
std::string_view identity();

// What a LAN game fingerprint ends with: the protocol's version text, a blank
// and the first seven characters of the source revision (15 characters), so
// that only computers running the same build agree.
inline constexpr std::size_t lan_identification_length = 15;
std::string_view lan_identification();

} // namespace build
