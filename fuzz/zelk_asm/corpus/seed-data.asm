        org $1000
        db 1,,2,"a\n",','
        dw $1234,fwd
        dd -1
fwd     ds 4
        align_code 8
x       equ (1+2)*3<<2|~0&!5
y       set x/7%3
        lda #>x
