        .target vcpu
vcpu_stack_size equ 12000
vcpu_heap_size  equ 40000
        org 0
start   ld d0,#$1234
        jump later
        mov d0.h,sp.l
        inc d1,#3
        ldb r3,(p0+4)
        ldb d0,(p0)
        ldd p1,(table)
        sc r1,r2,r3,300
        sys r1,r2,$1234
        mcpy r1,r2,r3
        cmpu d0,#'A'
        jpnz d0,start
        .targetop fastptr-p1
table   dd later
        db "text",0
        align_code
later   halt
