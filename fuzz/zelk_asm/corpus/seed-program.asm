        org $8000
reset   ldx #0
loop    lda msg,x
        jpz done
        inx
        jmp loop
done    jmp done
msg     db "Hello",0
