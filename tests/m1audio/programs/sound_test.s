| A small sound program in the shape of a game's: it sets up the link, plays
| one FM tone and one sample, then waits on the FM chip's timer A and scans a
| table of flags in RAM once per tick. Each link byte interrupts it (level 2):
| the handler answers with the byte's complement and flags table entry
| (byte & 63), which the next scan clears and counts. The table runs past the
| end of RAM, where the reads find every flag set; every other scan stops at
| the end of RAM.

        .equ    LATCH,      0xC20001
        .equ    LINK_CTRL,  0xC20003
        .equ    FM_ADDR,    0xD00001
        .equ    FM_DATA,    0xD00003
        .equ    PCM2_DATA,  0xC60001
        .equ    PCM2_SLOT,  0xC60003
        .equ    PCM2_REG,   0xC60005
        .equ    PCM2_BANK,  0xC70001

        .equ    RECEIVED,   0xF00010    | word: link bytes taken
        .equ    HANDLED,    0xF00012    | word: flagged entries cleared
        .equ    TICKS,      0xF00014    | word: timer A ticks seen
        .equ    STACK_TOP,  0xF08000
        .equ    TABLE,      0xF0FC00    | 96 entries of 16 bytes, flag in bit 3 of byte 2
        .equ    ENTRIES,    96
        .equ    IN_RAM,     64
        .equ    STRIDE,     16

        .text
        .long   STACK_TOP
        .long   start
        .rept   24                      | vectors 2-25
        .long   stray
        .endr
        .long   link_byte               | 26: level-2 autovector
        .rept   229
        .long   stray
        .endr

start:
        move.w  #0x2000, sr             | take link interrupts from the start
        lea     LINK_CTRL, a1
        move.b  #0x00, (a1)             | dropped: the first byte after reset
        move.b  #0x40, (a1)             | internal reset
        move.b  #0x4E, (a1)             | mode byte, dropped
        move.b  #0x37, (a1)             | command, kept

        lea     fm_setup, a2
        lea     FM_ADDR, a3
        lea     FM_DATA, a5
        bsr.w   write_pairs

        move.b  #2, PCM2_BANK
        move.b  #0, PCM2_SLOT
        lea     pcm_setup, a2
        lea     PCM2_REG, a3
        lea     PCM2_DATA, a5
        bsr.w   write_pairs

main:
fm_wait:                                | until timer A's flag is up
        movea.l #0xD00001, a0
        move.b  (a0), d0
        lsr.w   #1, d0
        bcc.s   fm_wait
        move.b  #0x27, FM_ADDR
        move.b  #0x15, FM_DATA          | clear the flag, timer A keeps running
        addq.w  #1, TICKS

        lea     TABLE, a4               | odd ticks scan the whole table, even
        moveq   #IN_RAM-1, d4           | ones only the entries in RAM
        btst    #0, TICKS+1
        beq.s   scan
        move.w  #ENTRIES-1, d4
scan:
        btst    #3, 2(a4)
        beq.w   scan_next
        bclr    #3, 2(a4)
        addq.w  #1, HANDLED
scan_next:
        adda.l  #STRIDE, a4
        dbf     d4, scan
        bra.s   main

link_byte:
        movem.l d0-d1/a0, -(sp)
        move.b  LATCH, d0
        move.b  d0, d1
        not.b   d1
        move.b  d1, LATCH               | the answer
        addq.w  #1, RECEIVED
        andi.w  #63, d0
        lsl.w   #4, d0
        lea     TABLE, a0
        bset    #3, 2(a0,d0.w)
        movem.l (sp)+, d0-d1/a0
        rte

stray:
        bra.s   stray

| Writes (register, value) pairs from a2 through the register port (a3) and
| the data port (a5), up to a register of 0xFF.
write_pairs:
        move.b  (a2)+, d1
        move.b  (a2)+, d2
        cmp.b   #0xFF, d1
        beq.s   1f
        move.b  d1, (a3)
        move.b  d2, (a5)
        bra.s   write_pairs
1:      rts

| FM: channel 1, algorithm 7 with only operator 4 audible, block 4 and
| F-number 1038 (440 Hz at 8 MHz), timer A of 56 samples running with its flag.
fm_setup:
        .byte   0x22, 0x00, 0x27, 0x00, 0x2B, 0x00
        .byte   0xB0, 0x07, 0xB4, 0xC0
        .byte   0x30, 0x01, 0x34, 0x01, 0x38, 0x01, 0x3C, 0x01
        .byte   0x40, 0x7F, 0x44, 0x7F, 0x48, 0x7F, 0x4C, 0x00
        .byte   0x50, 0x1F, 0x54, 0x1F, 0x58, 0x1F, 0x5C, 0x1F
        .byte   0x60, 0x00, 0x64, 0x00, 0x68, 0x00, 0x6C, 0x00
        .byte   0x70, 0x00, 0x74, 0x00, 0x78, 0x00, 0x7C, 0x00
        .byte   0x80, 0x0F, 0x84, 0x0F, 0x88, 0x0F, 0x8C, 0x0F
        .byte   0xA4, 0x24, 0xA0, 0x0E
        .byte   0x24, 0xF2, 0x25, 0x00          | timer A = 968
        .byte   0x27, 0x15
        .byte   0x28, 0xF0                      | key on
        .byte   0xFF, 0xFF

| Sample chip 2, voice 0: centre, pitch of the sample's own rate, sample 0,
| loudest level at once, key on.
pcm_setup:
        .byte   0, 0x00, 2, 0x00, 1, 0x00, 3, 0x10, 5, 0x01, 4, 0x80
        .byte   0xFF, 0xFF
        .even
