#! -m -r 0x1000-0x10FF
        org $1000
start   lda #"A"
        db "Ab", 0
        jmp start
