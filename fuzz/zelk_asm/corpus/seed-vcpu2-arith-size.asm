#! -Os --no-opt-code
        .target vcpu2
        org 0
        and r2,#0x1234
        and r2,#0x12FF
        or r2,#0x1234
        xor r2,#0x0034
        tstd r2
        sftl r1,1
        subd r2,#0x1234
        addd r2,#5
        xor r3,r3
        halt
