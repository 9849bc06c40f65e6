#pragma once
// The game's V60 program as native code: built once at start from the code
// map, after the recompiler was attached to the machine's V60.
#include <cstdint>
#include <string>
#include <vector>

class model1;

// The V60 program region's first 16 MiB, the space the analysis reads by
// 24-bit address (zeros beyond a shorter program): what every build of the
// game's native code reads.
std::vector<uint8_t> game_program_image(const model1& machine);

// Reads the code map and builds native code for the game's program image
// into the active recompiler state. On success prints the build's line on
// standard error and returns true; otherwise false, printing nothing itself.
bool recompile_game(model1& machine, const std::string& code_map_path);
