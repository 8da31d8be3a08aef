        .target vcpu
        org $FFFC
        ld d0,#<far
        ld d1,#>far
far     segment code
        org $10100
        db 1,2,3
        org $10FFFE
        dw $1234,$5678
        .targetop vcpu_prog_hdr
