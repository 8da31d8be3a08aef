#! -t vcpu -DSIZE=4
        .target vcpu
        org 0
v       ld d0,#SIZE
        jump v
        align_code
        dd v
