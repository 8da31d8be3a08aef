; A vcpu2 program over two ROM pages: a loop in page 0 calls a subroutine
; that lives in page 1, so the call goes through the runtime's vcpu_call and
; the return through vcpu_ret. Each page starts with the runtime library
; block; the list file shows every statement as a ";vCPU2:" comment
; followed by the native code it became.
        .target vcpu2
        org 0                   ; page 0: the block, then the program
count   equ 10

main    ld r1,#count            ; loop counter
        ld r2,#0                ; sum
loop    call addone             ; into page 1 and back
        dec r1,1                ; leaves the zero test of r1 in the flags
        jpnz r1,loop            ; so no second test here
        ld r3,#count
        tst r2
        jpz failed              ; a forward jump: near once its target is known
        setc
        halt
failed  clrc
        halt

        org $8000               ; page 1 gets its own block
addone  inc r2,1
        ret
