; counter.asm - a Torva ROM built from an include file and a macro library:
; it greets, counts from 0 to DIGITS-1 on the output port and says goodbye.
;
; Include names are looked up from the working folder, so assemble it here:
;   cd examples/zelk && zelk counter.asm -o counter.bin -l counter.lst
; and set another count with -D, for example -D DIGITS=5.
#include "macros.inc"
#include "torva.inc"            ; included again: the guard skips it

#ifndef DIGITS
#define DIGITS 10
#endif
#if DIGITS < 1 || DIGITS > 10
#error The count must be 1 to 10, not DIGITS
#endif

        org ROMSTART
reset   print hello
        newline
        poke 0, count
loop    lda count
        clc
        adc #'0'
        sta CONOUT
        inc count
        lda count
        cmp #DIGITS
        jnz loop
        newline
        print bye
        newline
halt    jmp halt

hello   db "Counting:",0
bye     db "Done",0

ram     segment data
        org RAMSTART
count   ds 1
