// The TGP's low-level mode on the MB86233 core. This build has no core
// attached to the board yet: a TGP program is not taken up, so the TGP
// always runs at high level and the V60 window below is never reached.
#include "board/model1.h"

struct model1::tgp_lle {};

void model1::tgp_lle_deleter::operator()(tgp_lle* lle) const { delete lle; }

bool model1::use_tgp_program(const std::vector<uint8_t>&) { return false; }

void model1::lle_reset() {}

uint16_t model1::lle_v60_r(uint32_t) { return 0xFFFF; }

void model1::lle_v60_w(uint32_t, uint16_t, uint16_t) {}
