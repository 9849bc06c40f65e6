| Two independent tasks for the context-swap test. Task A is a long
| computation touching registers, memory, the stack, BCD and multiply/divide;
| task B sleeps in STOP and counts the level-2 interrupts that wake it.

        .text
vectors:
        .long   0x8000                  | reset: SSP
        .long   task_a                  | reset: PC
        .org    0x40                    | entry points read by the test
        .long   task_a
        .long   task_b
        .org    26*4
        .long   level2                  | autovector, level 2

        .org    0x400
task_a:
        lea     0x10000,a0
        moveq   #0,d0
        move.l  #0x12345678,d1
        move.w  #1999,d7
a_loop:
        bsr.s   a_step
        move.l  d1,(a0)+
        move.l  d0,(a0)+
        cmpa.l  #0x10400,a0
        bne.s   a_next
        lea     0x10000,a0
a_next:
        dbra    d7,a_loop
a_done:
        bra.s   a_done

a_step:
        movem.l d2-d4,-(sp)
        move.l  d1,d2                   | xorshift the seed
        lsl.l   #5,d2
        eor.l   d2,d1
        move.l  d1,d3
        lsr.l   #7,d3
        eor.l   d3,d1
        move.w  d1,d2
        mulu.w  #40503,d2
        add.l   d2,d0
        move.w  d1,d3
        ori.w   #1,d3
        andi.l  #0x7FFFFF,d2
        divu.w  d3,d2
        abcd    d2,d0
        move.w  d2,d4
        swap    d4
        roxr.l  #3,d4
        sub.l   d4,d0
        movem.l (sp)+,d2-d4
        rts

task_b:
        move.w  #0x2000,sr
b_wait:
        stop    #0x2000
        addq.l  #1,d6
        bra.s   b_wait

level2:
        addq.l  #1,0x20000
        addq.l  #1,d7
        rte
