        .target vcpu2
        org 0
        ds $7880
a       ld r1,#1
        ld r2,#a
        jpz a
        call b
        org $10000
b       ld r3,#>b
        ret
