; Test program for the advanced Model 1 I/O board (Z80 at 9.8304 MHz). CTC
; channel 0 interrupts through mode 2 every 4096 cycles (prescaler 16, time
; constant 0) and the handler counts them at E000h. The main program reads
; EEPROM words 0 and 1 with one READ command (the chip carries on into the
; next word) into E020h-E023h, then keeps copying input ports 0-2 to
; E010h-E012h and drives output port 3 with 2Ah.
COUNT   equ 0E000h
INPUTS  equ 0E010h
WORDS   equ 0E020h
EE_DO   equ 8040h               ; EEPROM data-out in bit 6

; Port 5: EEPROM data-in, chip select and clock.
EE_DI   equ 40h
EE_CS   equ 10h
EE_CLK  equ 20h
READ0   equ 0C000h              ; start bit, READ, address 0, left-aligned

        org 0
        di
        jp start

        org 40h
        dw tick

start:  ld sp, 0
        ld hl, 0
        ld (COUNT), hl
        xor a                   ; vector table in page 0
        ld i, a
        im 2
        ld a, 40h               ; channel 0 vector base
        out (16), a
        ld a, 85h               ; interrupt, timer, prescaler 16, constant follows
        out (16), a
        xor a                   ; constant 0: 256
        out (16), a
        ei

        ld a, 07h               ; ports 0-2 are inputs
        out (8), a
        ld hl, READ0
        ld b, 9
        call ee_command
        call ee_recv
        ld (WORDS), hl
        call ee_recv
        ld (WORDS+2), hl
        xor a
        out (5), a

main:   in a, (0)
        ld (INPUTS), a
        in a, (1)
        ld (INPUTS+1), a
        in a, (2)
        ld (INPUTS+2), a
        ld a, 2Ah
        out (3), a
        jr main

tick:   push hl
        ld hl, (COUNT)
        inc hl
        ld (COUNT), hl
        pop hl
        ei
        reti

; Raises chip select, then sends the B top bits of HL, most significant
; first, each on a rising clock.
ee_command:
        ld a, EE_CS
        out (5), a
send:   add hl, hl
        ld a, EE_CS
        jr nc, send_zero
        or EE_DI
send_zero:
        out (5), a
        or EE_CLK
        out (5), a
        djnz send
        ret

; Clocks 16 bits out of the EEPROM into HL.
ee_recv:
        ld b, 16
        ld hl, 0
recv_bit:
        ld a, EE_CS
        out (5), a
        or EE_CLK
        out (5), a
        ld a, (EE_DO)
        rla
        rla                     ; bit 6 into carry
        adc hl, hl
        djnz recv_bit
        ret
