// The opcode tables: the first byte selects a handler; opcodes 58-5F
// select a second-level row by the next byte's low five bits, C6 and C7 by
// its top three bits.
#include "cpu/v60.h"

// Maps instruction bytes to v60_device member functions, so that decoding is an array lookup
// instead of a long switch. A first byte indexes the 256-entry table; the entries op58 to op5D,
// op5F, opC6 and opC7 stand for groups whose next byte indexes one of the smaller tables. The
// tables are constant and hold no machine state. Position alone ties an opcode to its handler, so
// an entry added or dropped in the middle shifts every later one. H supplies the qualified address
// form that C++ demands for a non-static member function.
#define H(name) &v60_device::name

// Every unassigned opcode names opUNHANDLED explicitly, because a slot left out of the initializer
// would become a null pointer. Several blocks are regular, which helps when checking an edit.
// 60-6F and 70-7F list the same conditions in the same order with 8 and 16 suffixes: 65 is opBNE8
// and 75 is opBNE16. In 80-BF the low digits 0-5 and 8-D run through suffixes B, B, H, H, W, W, so
// 84 is opADDW. From D0 up, an even opcode takes the _0 handler and the following odd one the _1
// handler of the same name.
const v60_device::handler v60_device::s_OpCodeTable[256] = {
    // 00-0F
    H(opHALT), H(opLDTASK), H(opSTPR), H(opUNHANDLED),
    H(opUNHANDLED), H(opUNHANDLED), H(opUNHANDLED), H(opUNHANDLED),
    H(opRVBIT), H(opMOVB), H(opMOVSBH), H(opMOVZBH),
    H(opMOVSBW), H(opMOVZBW), H(opUNHANDLED), H(opUNHANDLED),
    // 10-1F
    H(opCLRTLBA), H(opUNHANDLED), H(opLDPR), H(opUPDPSWW),
    H(opUNHANDLED), H(opUNHANDLED), H(opUNHANDLED), H(opUNHANDLED),
    H(opUNHANDLED), H(opMOVTHB), H(opUNHANDLED), H(opMOVH),
    H(opMOVSHW), H(opMOVZHW), H(opUNHANDLED), H(opUNHANDLED),
    // 20-2F
    H(opINB), H(opOUTB), H(opINH), H(opOUTH),
    H(opINW), H(opOUTW), H(opUNHANDLED), H(opUNHANDLED),
    H(opUNHANDLED), H(opMOVTWB), H(opUNHANDLED), H(opMOVTWH),
    H(opRVBYT), H(opMOVW), H(opUNHANDLED), H(opUNHANDLED),
    // 30-3F
    H(opUNHANDLED), H(opUNHANDLED), H(opUNHANDLED), H(opUNHANDLED),
    H(opUNHANDLED), H(opUNHANDLED), H(opUNHANDLED), H(opUNHANDLED),
    H(opNOTB), H(opNEGB), H(opNOTH), H(opNEGH),
    H(opNOTW), H(opNEGW), H(opUNHANDLED), H(opMOVD),
    // 40-4F
    H(opMOVEAB), H(opXCHB), H(opMOVEAH), H(opXCHH),
    H(opMOVEAW), H(opXCHW), H(opUNHANDLED), H(opSETF),
    H(opBSR), H(opCALL), H(opUPDPSWH), H(opCHLVL),
    H(opUNHANDLED), H(opCHKAR), H(opCHKAW), H(opCHKAE),
    // 50-5F
    H(opREMB), H(opREMUB), H(opREMH), H(opREMUH),
    H(opREMW), H(opREMUW), H(opUNHANDLED), H(opUNHANDLED),
    H(op58), H(op59), H(op5A), H(op5B),
    H(op5C), H(op5D), H(opUNHANDLED), H(op5F),
    // 60-6F
    H(opBV8), H(opBNV8), H(opBL8), H(opBNL8),
    H(opBE8), H(opBNE8), H(opBNH8), H(opBH8),
    H(opBN8), H(opBP8), H(opBR8), H(opUNHANDLED),
    H(opBLT8), H(opBGE8), H(opBLE8), H(opBGT8),
    // 70-7F
    H(opBV16), H(opBNV16), H(opBL16), H(opBNL16),
    H(opBE16), H(opBNE16), H(opBNH16), H(opBH16),
    H(opBN16), H(opBP16), H(opBR16), H(opUNHANDLED),
    H(opBLT16), H(opBGE16), H(opBLE16), H(opBGT16),
    // 80-8F
    H(opADDB), H(opMULB), H(opADDH), H(opMULH),
    H(opADDW), H(opMULW), H(opMULX), H(opTEST1),
    H(opORB), H(opROTB), H(opORH), H(opROTH),
    H(opORW), H(opROTW), H(opUNHANDLED), H(opUNHANDLED),
    // 90-9F
    H(opADDCB), H(opMULUB), H(opADDCH), H(opMULUH),
    H(opADDCW), H(opMULUW), H(opMULUX), H(opSET1),
    H(opSUBCB), H(opROTCB), H(opSUBCH), H(opROTCH),
    H(opSUBCW), H(opROTCW), H(opUNHANDLED), H(opUNHANDLED),
    // A0-AF
    H(opANDB), H(opDIVB), H(opANDH), H(opDIVH),
    H(opANDW), H(opDIVW), H(opDIVX), H(opCLR1),
    H(opSUBB), H(opSHLB), H(opSUBH), H(opSHLH),
    H(opSUBW), H(opSHLW), H(opUNHANDLED), H(opUNHANDLED),
    // B0-BF
    H(opXORB), H(opDIVUB), H(opXORH), H(opDIVUH),
    H(opXORW), H(opDIVUW), H(opDIVUX), H(opNOT1),
    H(opCMPB), H(opSHAB), H(opCMPH), H(opSHAH),
    H(opCMPW), H(opSHAW), H(opUNHANDLED), H(opUNHANDLED),
    // C0-CF
    H(opUNHANDLED), H(opUNHANDLED), H(opUNHANDLED), H(opUNHANDLED),
    H(opUNHANDLED), H(opUNHANDLED), H(opC6), H(opC7),
    H(opBRK), H(opBRKV), H(opRSR), H(opTRAPFL),
    H(opDISPOSE), H(opNOP), H(opUNHANDLED), H(opUNHANDLED),
    // D0-DF
    H(opDECB_0), H(opDECB_1), H(opDECH_0), H(opDECH_1),
    H(opDECW_0), H(opDECW_1), H(opJMP_0), H(opJMP_1),
    H(opINCB_0), H(opINCB_1), H(opINCH_0), H(opINCH_1),
    H(opINCW_0), H(opINCW_1), H(opPREPARE_0), H(opPREPARE_1),
    // E0-EF
    H(opTASI_0), H(opTASI_1), H(opRET_0), H(opRET_1),
    H(opPOPM_0), H(opPOPM_1), H(opPOP_0), H(opPOP_1),
    H(opJSR_0), H(opJSR_1), H(opRETIU_0), H(opRETIU_1),
    H(opPUSHM_0), H(opPUSHM_1), H(opPUSH_0), H(opPUSH_1),
    // F0-FF
    H(opTESTB_0), H(opTESTB_1), H(opTESTH_0), H(opTESTH_1),
    H(opTESTW_0), H(opTESTW_1), H(opGETPSW_0), H(opGETPSW_1),
    H(opTRAP_0), H(opTRAP_1), H(opRETIS_0), H(opRETIS_1),
    H(opSTTASK_0), H(opSTTASK_1), H(opCLRTLB_0), H(opCLRTLB_1),
};

// The comment at the end of each line is the hex index of its first entry. Only the low five bits
// count, so second bytes 0A and EA both reach opMOVCFUB: EA & 1F = 0A, the third entry on the line
// marked 08. Gaps go to op58UNHANDLED, the group's own fallback, not to opUNHANDLED.
const v60_device::handler v60_device::s_Op58Table[32] = {
    H(opCMPCB), H(opCMPCFB), H(opCMPCSB), H(op58UNHANDLED),  // 00
    H(op58UNHANDLED), H(op58UNHANDLED), H(op58UNHANDLED), H(op58UNHANDLED),  // 04
    H(opMOVCUB), H(opMOVCDB), H(opMOVCFUB), H(opMOVCFDB),  // 08
    H(opMOVCSUB), H(op58UNHANDLED), H(op58UNHANDLED), H(op58UNHANDLED),  // 0C
    H(op58UNHANDLED), H(op58UNHANDLED), H(op58UNHANDLED), H(op58UNHANDLED),  // 10
    H(op58UNHANDLED), H(op58UNHANDLED), H(op58UNHANDLED), H(op58UNHANDLED),  // 14
    H(opSCHCUB), H(opSCHCDB), H(opSKPCUB), H(opSKPCDB),  // 18
    H(op58UNHANDLED), H(op58UNHANDLED), H(op58UNHANDLED), H(op58UNHANDLED),  // 1C
};

// Three operations sit at 00-02 and the two conversions at 10 and 18. A second byte of 58 gives 58
// & 1F = 18 and so opCVTDZP, while 50 gives 10 and opCVTDPZ.
const v60_device::handler v60_device::s_Op59Table[32] = {
    H(opADDDC), H(opSUBDC), H(opSUBRDC), H(op59UNHANDLED),  // 00
    H(op59UNHANDLED), H(op59UNHANDLED), H(op59UNHANDLED), H(op59UNHANDLED),  // 04
    H(op59UNHANDLED), H(op59UNHANDLED), H(op59UNHANDLED), H(op59UNHANDLED),  // 08
    H(op59UNHANDLED), H(op59UNHANDLED), H(op59UNHANDLED), H(op59UNHANDLED),  // 0C
    H(opCVTDPZ), H(op59UNHANDLED), H(op59UNHANDLED), H(op59UNHANDLED),  // 10
    H(op59UNHANDLED), H(op59UNHANDLED), H(op59UNHANDLED), H(op59UNHANDLED),  // 14
    H(opCVTDZP), H(op59UNHANDLED), H(op59UNHANDLED), H(op59UNHANDLED),  // 18
    H(op59UNHANDLED), H(op59UNHANDLED), H(op59UNHANDLED), H(op59UNHANDLED),  // 1C
};

// Row for row the same layout as s_Op58Table, with H handlers where that one has B. The two must
// stay in step: 18 is opSCHCUH here and opSCHCUB there.
const v60_device::handler v60_device::s_Op5ATable[32] = {
    H(opCMPCH), H(opCMPCFH), H(opCMPCSH), H(op5AUNHANDLED),  // 00
    H(op5AUNHANDLED), H(op5AUNHANDLED), H(op5AUNHANDLED), H(op5AUNHANDLED),  // 04
    H(opMOVCUH), H(opMOVCDH), H(opMOVCFUH), H(opMOVCFDH),  // 08
    H(opMOVCSUH), H(op5AUNHANDLED), H(op5AUNHANDLED), H(op5AUNHANDLED),  // 0C
    H(op5AUNHANDLED), H(op5AUNHANDLED), H(op5AUNHANDLED), H(op5AUNHANDLED),  // 10
    H(op5AUNHANDLED), H(op5AUNHANDLED), H(op5AUNHANDLED), H(op5AUNHANDLED),  // 14
    H(opSCHCUH), H(opSCHCDH), H(opSKPCUH), H(opSKPCDH),  // 18
    H(op5AUNHANDLED), H(op5AUNHANDLED), H(op5AUNHANDLED), H(op5AUNHANDLED),  // 1C
};

// The used rows are 00, 02, 08 and 09. The fallback at 01 is a real gap between the two searches;
// closing it would move opSCH1BSU from 02 to 01 and leave 02 unhandled.
const v60_device::handler v60_device::s_Op5BTable[32] = {
    H(opSCH0BSU), H(op5BUNHANDLED), H(opSCH1BSU), H(op5BUNHANDLED),  // 00
    H(op5BUNHANDLED), H(op5BUNHANDLED), H(op5BUNHANDLED), H(op5BUNHANDLED),  // 04
    H(opMOVBSU), H(opMOVBSD), H(op5BUNHANDLED), H(op5BUNHANDLED),  // 08
    H(op5BUNHANDLED), H(op5BUNHANDLED), H(op5BUNHANDLED), H(op5BUNHANDLED),  // 0C
    H(op5BUNHANDLED), H(op5BUNHANDLED), H(op5BUNHANDLED), H(op5BUNHANDLED),  // 10
    H(op5BUNHANDLED), H(op5BUNHANDLED), H(op5BUNHANDLED), H(op5BUNHANDLED),  // 14
    H(op5BUNHANDLED), H(op5BUNHANDLED), H(op5BUNHANDLED), H(op5BUNHANDLED),  // 18
    H(op5BUNHANDLED), H(op5BUNHANDLED), H(op5BUNHANDLED), H(op5BUNHANDLED),  // 1C
};

// Handlers cluster at 00, 08-0A, 10 and 18-1B. For example, a second byte of BB gives BB & 1F =
// 1B, the last entry on the line marked 18, which is opDIVFS.
const v60_device::handler v60_device::s_Op5CTable[32] = {
    H(opCMPF), H(op5CUNHANDLED), H(op5CUNHANDLED), H(op5CUNHANDLED),  // 00
    H(op5CUNHANDLED), H(op5CUNHANDLED), H(op5CUNHANDLED), H(op5CUNHANDLED),  // 04
    H(opMOVFS), H(opNEGFS), H(opABSFS), H(op5CUNHANDLED),  // 08
    H(op5CUNHANDLED), H(op5CUNHANDLED), H(op5CUNHANDLED), H(op5CUNHANDLED),  // 0C
    H(opSCLFS), H(op5CUNHANDLED), H(op5CUNHANDLED), H(op5CUNHANDLED),  // 10
    H(op5CUNHANDLED), H(op5CUNHANDLED), H(op5CUNHANDLED), H(op5CUNHANDLED),  // 14
    H(opADDFS), H(opSUBFS), H(opMULFS), H(opDIVFS),  // 18
    H(op5CUNHANDLED), H(op5CUNHANDLED), H(op5CUNHANDLED), H(op5CUNHANDLED),  // 1C
};

// Unlike the other five-bit tables, this one has no operation at row 00, so a zero second byte
// ends in op5DUNHANDLED. Extracts are at 08-0A and inserts at 18 and 19. There is no table for 5E,
// since the main table sends that opcode straight to opUNHANDLED.
const v60_device::handler v60_device::s_Op5DTable[32] = {
    H(op5DUNHANDLED), H(op5DUNHANDLED), H(op5DUNHANDLED), H(op5DUNHANDLED),  // 00
    H(op5DUNHANDLED), H(op5DUNHANDLED), H(op5DUNHANDLED), H(op5DUNHANDLED),  // 04
    H(opEXTBFS), H(opEXTBFZ), H(opEXTBFL), H(op5DUNHANDLED),  // 08
    H(op5DUNHANDLED), H(op5DUNHANDLED), H(op5DUNHANDLED), H(op5DUNHANDLED),  // 0C
    H(op5DUNHANDLED), H(op5DUNHANDLED), H(op5DUNHANDLED), H(op5DUNHANDLED),  // 10
    H(op5DUNHANDLED), H(op5DUNHANDLED), H(op5DUNHANDLED), H(op5DUNHANDLED),  // 14
    H(opINSBFR), H(opINSBFL), H(op5DUNHANDLED), H(op5DUNHANDLED),  // 18
    H(op5DUNHANDLED), H(op5DUNHANDLED), H(op5DUNHANDLED), H(op5DUNHANDLED),  // 1C
};

// Only rows 00 and 01 do work, yet all 32 are filled because any five-bit value can arrive as an
// index. Second byte 21 selects opCVTSW, as 21 & 1F = 01.
const v60_device::handler v60_device::s_Op5FTable[32] = {
    H(opCVTWS), H(opCVTSW), H(op5FUNHANDLED), H(op5FUNHANDLED),  // 00
    H(op5FUNHANDLED), H(op5FUNHANDLED), H(op5FUNHANDLED), H(op5FUNHANDLED),  // 04
    H(op5FUNHANDLED), H(op5FUNHANDLED), H(op5FUNHANDLED), H(op5FUNHANDLED),  // 08
    H(op5FUNHANDLED), H(op5FUNHANDLED), H(op5FUNHANDLED), H(op5FUNHANDLED),  // 0C
    H(op5FUNHANDLED), H(op5FUNHANDLED), H(op5FUNHANDLED), H(op5FUNHANDLED),  // 10
    H(op5FUNHANDLED), H(op5FUNHANDLED), H(op5FUNHANDLED), H(op5FUNHANDLED),  // 14
    H(op5FUNHANDLED), H(op5FUNHANDLED), H(op5FUNHANDLED), H(op5FUNHANDLED),  // 18
    H(op5FUNHANDLED), H(op5FUNHANDLED), H(op5FUNHANDLED), H(op5FUNHANDLED),  // 1C
};

// Row r of C6 tests condition 2r and of C7 condition 2r + 1, except C6 row
// 5 (always) and C7 row 5 (test for zero without decrementing).
const v60_device::reg_handler v60_device::s_OpC6Table[8] = {
    H(opDBV), H(opDBL), H(opDBE), H(opDBNH), H(opDBN), H(opDBR), H(opDBLT), H(opDBLE),
};

// The condition numbers are the low digits of the branch opcodes 60-6F. A second byte of 75 has
// top bits 011, row 3, hence condition 2 * 3 + 1 = 7: opDBH, matching opBH8 at 67. Row 5 would be
// condition B, which has no branch at 6B or 7B, and opTB takes that place. All eight values of the
// three bits have a handler, so neither this table nor the C6 one needs a fallback entry.
const v60_device::reg_handler v60_device::s_OpC7Table[8] = {
    H(opDBNV), H(opDBNL), H(opDBNE), H(opDBH), H(opDBP), H(opTB), H(opDBGE), H(opDBGT),
};
