| A mixed workload in the style of a sound driver: table reads, register
| arithmetic, shifts, a multiply, a subroutine with MOVEM, byte stores to
| "chip registers" and a counted inner loop. Each outer pass adds 1 to the
| long at 0x20000; one pass runs kPassInstructions instructions.

        .text
        .long   0x8000
        .long   start
        .org    0x40
        .long   36                      | instructions per outer pass

        .org    0x100
start:
        lea     0x10000,a0              | sample table
        lea     0x18000,a1              | "chip" registers
        moveq   #0,d0
        move.l  #0x2468ACE1,d5
pass:
        move.w  (a0)+,d1                | 1
        add.w   d1,d0                   | 2
        move.l  d5,d2                   | 3
        lsl.l   #3,d2                   | 4
        eor.l   d2,d5                   | 5
        move.w  d5,d3                   | 6
        andi.w  #0x3FF,d3               | 7
        mulu.w  #3,d3                   | 8
        move.b  d3,(a1)                 | 9
        move.b  d0,1(a1)                | 10
        bsr.s   step                    | 11 (+7 inside)
        cmpa.l  #0x11000,a0             | 19
        bne.s   keep                    | 20
        lea     0x10000,a0
keep:
        moveq   #3,d7                   | 21
inner:
        add.l   d5,d4                   | 22 24 26 28
        dbra    d7,inner                | 23 25 27 29
        tst.w   d0                      | 30
        smi     d3                      | 31
        swap    d4                      | 32
        ext.l   d1                      | 33
        sub.l   d1,d6                   | 34
        addq.l  #1,0x20000              | 35
        bra.s   pass                    | 36

step:
        movem.l d1-d2/a0,-(sp)          | 12
        move.w  d0,d1                   | 13
        asr.w   #2,d1                   | 14
        move.w  d1,2(a1)                | 15
        btst    #0,d5                   | 16
        movem.l (sp)+,d1-d2/a0          | 17
        rts                             | 18
