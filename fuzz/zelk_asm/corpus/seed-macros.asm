        org $8000
copy    macro src, dst, #n
loop    lda src,x
        sta dst,x
        inx
        cpx #n
        jnz loop
        endmacro
inner   macro v
        db v, "v", 'v'
        endmacro
outer   macro a
        inner a
        copy $10, $20, a
        endmacro
twice   macro
        nop
        nop
        endmacro
        ldx #0
        copy $40, $50, 4
start   outer 8
twice
ram     macro
vars    segment data
        endmacro
        ram
        org $4000
        ds 4
