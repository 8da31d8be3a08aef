#! -Ofast --no-opt-code -lnv --no-remove-dead-code
        .target vcpu2
        org 0
a       inc r3,1
        dec r3,1
        tst r3
        jpnz r3,a
        ld r14,#$200
        jpeg b
        call r6
        org $8000
b       setz
        jple a
        ret
