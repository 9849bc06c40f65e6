#pragma once
// The game's V60 program as native code: built once at start from the code
// map, after the recompiler was attached to the machine's V60.
#include <string>

class model1;

// Copies the V60 program region into a 32 MiB image (zeros beyond the
// program, cut at 32 MiB), reads the code map and builds native code into
// the active recompiler state. On success prints the build's line on
// standard error and returns true; otherwise false, printing nothing itself.
bool recompile_game(model1& machine, const std::string& code_map_path);
