        .target vcpu2
        org 0
vcpu_stack_size equ 12000
start   ld r1,#$1234
        ld r2,#$1235
        mov r3,r2
        ld r4,#0
loop:   inc r1,1
        dec r2,#3
        jpnz r1,loop
        tst r3
        jpz r3,fwd
        clrc
        setz
        jpgr fwd
        jpel start
        jpc far
        call sub
        call r4
        jump d2
        data 4
        .targetop torvaop LDA $82
        .targetop fastptr-p0 push,on
        ld r8,#fwd
        .targetop fastptr-p0 pop
        clri r5
        seti r5
        nop
        idle
        excl
fwd     halt
sub     ret
        org $8000
far     reti
        align_code $2000
        jump start
