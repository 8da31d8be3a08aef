#! -n -O2 --opt-code -lnv -v
        org $1000
c0 equ c1+1
c1 equ c2+1
c2 equ 1
seg1    segment code
        org $2000
        org $3000
        dw seg1, c0
