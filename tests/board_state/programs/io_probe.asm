; Test program for the Model 1 I/O board (Z80 at 4 MHz). Reads the three
; input ports and two ADC channels (one from each bank), writes a word into
; the 93C46 and waits for it to finish, reads it back, and hands every result
; to the main board through the I/O chip's command interface. Then it counts
; frames of work forever: each pass copies the inputs and one ADC channel to
; the shared RAM and bumps a counter there (for saved-state tests).
;
; Results in RAM (4000h) and in the shared RAM:
;   +0..+2  input bytes 0-2          +3  ADC channel 2 (bank 0)
;   +4      port 1 in bank 1 (FFh)   +5  ADC channel 5 (bank 1)
;   +6, +7  the EEPROM word read back, low byte first
;   +8, +9  DO polls until the write finished
; Shared RAM 10h-19h holds bytes +0..+9; shared byte 3 (command 73h) = 5Ah
; when done. The loop keeps shared 20h-22h = inputs, 23h = ADC channel 0,
; and 24h-25h a pass counter, and drives the outputs (port 5) with input
; byte 0 inverted.
IOCHIP  equ 8000h
PORT0   equ IOCHIP+0
PORT1   equ IOCHIP+1
PORT6   equ IOCHIP+6
DIR     equ IOCHIP+8
CMD     equ IOCHIP+9
DATA    equ IOCHIP+10
CONV    equ 0C000h              ; the ADC
RAM     equ 4000h
PASSES  equ 4100h

; Port 0: EEPROM data-in, chip select and clock; bit 0 is the ADC bank.
EE_DI   equ 20h
EE_CS   equ 40h
EE_CLK  equ 80h

; Start bit, opcode and address, left-aligned in 16 bits (9 bits sent).
EWEN    equ 9800h
WRITE5  equ 0A280h
READ5   equ 0C280h
WORD    equ 0BEEFh

        org 0
        di
        ld sp, 6000h
        ld a, 4Eh               ; ports 1, 2, 3 and 6 are inputs
        ld (DIR), a

        ld hl, PORT1            ; the three input bytes
        ld de, RAM
        ld bc, 3
        ldir

        ld hl, CONV+2            ; channel 2 of bank 0
        call adc_read
        ld (RAM+3), a
        ld a, 1                 ; bank 1: the inputs read FFh
        ld (PORT0), a
        ld a, (PORT1)
        ld (RAM+4), a
        ld hl, CONV+1            ; channel 1 of bank 1 is channel 5
        call adc_read
        ld (RAM+5), a
        xor a
        ld (PORT0), a

        ld hl, EWEN             ; unlock
        ld b, 9
        call ee_command
        call ee_deselect

        ld hl, WRITE5           ; WRITE word 5
        ld b, 9
        call ee_command
        ld hl, WORD
        ld b, 16
        call ee_send
        call ee_deselect

        ld a, EE_CS             ; select again: DO is 0 while busy
        ld (PORT0), a
        ld de, 0
poll:   inc de
        ld a, (PORT6)
        rla
        jr nc, poll
        ld (RAM+8), de
        call ee_deselect

        ld hl, READ5            ; READ word 5
        ld b, 9
        call ee_command
        call ee_recv
        ld (RAM+6), hl
        call ee_deselect

        ld hl, 0010h            ; shared RAM 10h onwards
        ld de, RAM
        ld b, 10
report: ld a, (de)
        call put_shared
        inc hl
        inc de
        djnz report
        ld a, 5Ah               ; done: shared byte 3
        ld (DATA), a
        ld a, 73h
        ld (CMD), a

        ld hl, 0
        ld (PASSES), hl
pass:   ld hl, 0020h
        ld de, PORT1
        ld b, 3
copy:   ld a, (de)
        call put_shared
        inc hl
        inc de
        djnz copy
        ld a, (PORT1)           ; outputs: input byte 0 inverted
        cpl
        ld (IOCHIP+5), a
        push hl
        ld hl, CONV+0
        call adc_read
        pop hl
        call put_shared
        inc hl
        ld bc, (PASSES)
        inc bc
        ld (PASSES), bc
        ld a, c
        call put_shared
        inc hl
        ld a, b
        call put_shared
        jr pass

; Writes A into shared RAM at HL: address low, then high, then the byte.
put_shared:
        push af
        ld a, l
        ld (DATA), a
        xor a
        ld (CMD), a
        ld a, h
        ld (DATA), a
        ld a, 1
        ld (CMD), a
        pop af
        ld (DATA), a
        ld a, 7
        ld (CMD), a
        ret

; Reads the ADC channel at HL, most significant bit first; result in A.
adc_read:
        ld (hl), a              ; any write starts the conversion
        ld b, 8
        ld c, 0
adc_bit:
        ld a, (hl)              ; next bit in bit 0
        rra
        rl c
        djnz adc_bit
        ld a, c
        ret

; Raises chip select, then sends the B top bits of HL.
ee_command:
        ld a, EE_CS
        ld (PORT0), a
; Sends the B top bits of HL, most significant first, clocking each on a
; rising edge with chip select held high.
ee_send:
        add hl, hl
        ld a, EE_CS
        jr nc, send_zero
        or EE_DI
send_zero:
        ld (PORT0), a
        or EE_CLK
        ld (PORT0), a
        djnz ee_send
        ret

; Clocks 16 bits out of the EEPROM into HL, most significant first.
ee_recv:
        ld b, 16
        ld hl, 0
recv_bit:
        ld a, EE_CS
        ld (PORT0), a
        or EE_CLK
        ld (PORT0), a
        ld a, (PORT6)           ; DO in bit 7
        rla
        adc hl, hl
        djnz recv_bit
        ret

ee_deselect:
        xor a
        ld (PORT0), a
        ret
