// The tile video's frame work on the board. Layers and composition are not
// drawn yet: the frame picture keeps what it holds.
#include "board/model1.h"

void model1::capture_arcade_frame() {}
