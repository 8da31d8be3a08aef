c1      segment code
        org $2000
        jsr far
d1      segment data
        org $4000
tab     dw 1,2
d2      segment data
far     rts
        .mode petscii
        db "Ab"
  c2 segment code
