; hello.asm - a small Torva ROM: prints a table of messages through an
; output port, looks each message number up in a table of squares, and
; keeps its counters in RAM.
;
;   zelk hello.asm -o hello.bin -h hello.hex -l hello.lst
;   romweld hello.hex hello-rom.bin

CONOUT  equ $3A00               ; character output port (example hardware)
ptr     equ $80                 ; zero-page pointer to the current message
MSGS    equ (msgend-msgtab)/2   ; number of messages

        org $8000               ; the ROM page at 8000h
reset   lda #0
        sta count
nextmsg lda count
        shl                     ; index into the table of words
        tax
        lda msgtab,x
        sta ptr
        lda msgtab+1,x
        sta ptr+1
        ldy #0
print   lda (ptr),y             ; print until the closing zero
        jpz printed
        sta CONOUT
        iny
        jmp print
printed ldx count               ; remember count * count
        lda squares,x
        sta result,x
        inc count
        lda count
        cmp #MSGS
        jnz nextmsg
halt    jmp halt

msgtab  dw hello, world, bye
msgend
hello   db "Hello",13,10,0
world   db "from the Torva",13,10,0
bye     db "Bye",13,10,0
squares db 0, 1, 4, 9, 16, 25, 36, 49, 64, 81, 100, 121, 144, 169, 196, 225

; RAM: a bound data segment, and a floating one that the assembler places
; right behind it.
ram     segment data
        org $4000
result  ds 16
vars    segment data
count   ds 1
