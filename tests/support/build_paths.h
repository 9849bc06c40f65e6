#pragma once
// This build's folders, known to the tests at run time. A folder compiled
// into a test as a literal ties its object to one clone's place: another
// clone's build (a fresh CI clone, a second worktree) couldn't take it from
// the compiler cache. Paths given at compile time (M1_STARTUP_PROBE and the
// like) are therefore relative to the build folder.
#include <string>

namespace test_support {

// A file or folder of the project's sources, e.g. source_path("assets").
std::string source_path(const std::string& relative);

// A file of this build, e.g. build_path(M1_STARTUP_PROBE).
std::string build_path(const std::string& relative);

} // namespace test_support
