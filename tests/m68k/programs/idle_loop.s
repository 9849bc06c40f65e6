| A counted busy-wait loop for the watch-hook test: the host skips passes of
| the loop at `wait` and charges their cycles to the running slice.

        .text
        .long   0x8000
        .long   start
        .org    0x40                    | addresses read by the test
        .long   wait
        .long   done

        .org    0x100
start:
        moveq   #0,d0
        move.l  #100000,d1
wait:
        subq.l  #1,d1                   | 8 cycles
        bne.s   wait                    | 10 cycles taken
        moveq   #1,d0
done:
        bra.s   done
