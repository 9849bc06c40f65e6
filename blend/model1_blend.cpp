// Blending steps that later work fills: until then the list-order pairing
// stands as it is.
#include "board/model1.h"

int model1::repair_by_camera(const logic_frame&, const logic_frame&, std::vector<int32_t>&, const std::vector<char>&) {
    return 0;
}
