        .target vcpu2
        org 0
start   add r3,#0x1234
        adc r3,#6
        sub r3,#1
        sbc r3,#2
        cmpu r3,#3
        cmps r3,#-1
        sext r3,#0xFF
        and r2,#0xFF00
        and r2,#0x1234
        or r2,#>0x12340000
        xor r2,#mask
        addd r2,#5
        addd r2,#0x1234
        subd r2,#0x1234
        adc r1,r2
        sbc r1,r2
        cmpu r1,r2
        cmps r1,r2
        and r1,r2
        xor r3,r3
        xord r4,r4
        addd r0,r2
        cmpsd r0,r2
        tst r1,#0x8000
        tstd r2
        incd r2,3
        decd r2,#1
        sftl r1,0
        sftl r1,1
        sftr r1,3
        rotl r1,2
        rotr r1,1
        not r4
        neg r4
        asr r2
        asrd r2
        ldp r6,#far
        movlh r1,r2
        movhl r1,r2
        movd r10,r4
        jpz r1,start
        halt
mask    equ 0x1234
far     equ 0x54321
