#! -Ofast
        .target vcpu2
        org 0
loop    add r0,#1
        adc r1,#0
        sub r3,#0x1234
        cmpu r3,#later
        cmps r3,#-1
        adc r1,r2
        sbc r1,r2
        cmpu r1,r2
        cmps r1,r2
        addd r2,#0x1234
        rotl r1,3
        tst r1,#0x8000
        jpnz r1,loop
        halt
later   equ 7
