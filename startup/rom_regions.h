#pragma once
// The ROM images a board is built from.
#include "board/model1.h"

using rom_regions = model1::regions;
