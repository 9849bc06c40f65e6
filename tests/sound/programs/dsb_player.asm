; Test program for the digital sound board: takes 8-byte commands from the
; serial receiver, one byte per interrupt, and drives the player's ports.
;   A0 s2 s1 s0 e2 e1 e0 m : start and end byte addresses, then mode m
;   A1 v  (6 bytes ignored) : volume, 0 loudest
CMDBUF  equ 8000h
PTR     equ 8010h

        org 0
        di
        ld sp, 0
        im 1
        ld a, 4Eh               ; mode byte: dropped like every first control byte
        out (0F1h), a
        ld a, 14h               ; receiver on, error flags cleared
        out (0F1h), a
        ld hl, CMDBUF
        ld (PTR), hl
        ei
idle:   jr idle

        org 38h
        push af
        push hl
        in a, (0F0h)
        ld hl, (PTR)
        ld (hl), a
        inc hl
        ld (PTR), hl
        ld a, l
        cp 8
        jr nz, done
        ld hl, CMDBUF
        ld (PTR), hl
        ld a, (CMDBUF)
        cp 0A0h
        jr z, play
        cp 0A1h
        jr nz, done
        ld a, (CMDBUF + 1)
        out (0E8h), a
        jr done
play:   ld a, (CMDBUF + 1)
        out (0E2h), a
        ld a, (CMDBUF + 2)
        out (0E3h), a
        ld a, (CMDBUF + 3)
        out (0E4h), a
        ld a, (CMDBUF + 4)
        out (0E5h), a
        ld a, (CMDBUF + 5)
        out (0E6h), a
        ld a, (CMDBUF + 6)
        out (0E7h), a
        ld a, (CMDBUF + 7)
        out (0E0h), a
done:   pop hl
        pop af
        ei
        reti
