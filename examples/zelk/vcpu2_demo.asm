; vcpu2_demo.asm - a program for the vcpu2 target: a 16-bit register machine
; that zelk translates, statement by statement, into native Torva code and
; calls into the runtime library, which it places at the start of every ROM
; page the program uses. The list file shows each vcpu2 statement as a
; ";vCPU2:" comment with the native lines made for it below.
;
; The program writes a greeting into a transfer buffer through a pointer,
; prints it, turns it around byte by byte and prints it again; it fills a
; table of squares in RAM in a loop, copies the table through a fast
; pointer, adds the copy up and prints the sum in hexadecimal. Its
; subroutines lie in the second ROM page: calls to them switch pages.
;
;   zelk vcpu2_demo.asm -o vcpu2_demo.bin -l vcpu2_demo.lst
;
; prints:  Hello from vcpu2!
;          !2upcv morf olleH
;          sum of squares 0..19: 09A6

        .target vcpu2

vcpu_stack_size equ 10240       ; the first stack page is enough
vcpu_heap_size  equ 16384       ; one 16 KB heap page

SQUARES equ $0200               ; virtual RAM addresses of the tables
COPY    equ $4000               ; (the copy lies in the next RAM page)
COUNT   equ 20                  ; entries, two bytes each

; ---- ROM page 0: the runtime library block, then the main program -------

        org 0

main    gtbv p0,0               ; p0: transfer buffer 0 (a 20-bit address)
        ld   r0,#'e'<<8|'H'     ; two characters a word, the first one low
        stw  r0,(p0)
        ld   r0,#'l'<<8|'l'
        stw  r0,(p0+2)
        ld   r0,#' '<<8|'o'
        stw  r0,(p0+4)
        ld   r0,#'r'<<8|'f'
        stw  r0,(p0+6)
        ld   r0,#'m'<<8|'o'
        stw  r0,(p0+8)
        ld   r0,#'v'<<8|' '
        stw  r0,(p0+10)
        ld   r0,#'p'<<8|'c'
        stw  r0,(p0+12)
        ld   r0,#'2'<<8|'u'
        stw  r0,(p0+14)
        ld   r0,#'!'
        stw  r0,(p0+16)         ; "!" and the end of the text
        sout p0                 ; print the text p0 points to
        call newline
        call reverse            ; turn it around where it stands
        sout p0
        call newline

; The table: SQUARES + 2n holds n * n.
        ld   p1.l,#<SQUARES     ; p1: the next entry
        ld   p1.h,#>SQUARES
        ld   r1,#0              ; r1: n
fill    mov  r2,r1
        mul  r2,r1              ; r2 := n * n
        stw  r2,(p1)
        addd p1,#2
        inc  r1,1
        cmpu r1,#COUNT
        jpnz fill               ; until n = COUNT

; The copy, through the fast pointer p2 (its cache follows r12 and r13).
        .targetop fastptr-p2 push,on
        ld   p1.l,#<SQUARES
        ld   p1.h,#>SQUARES
        ld   p2.l,#<COPY
        ld   p2.h,#>COPY
        ld   r1,#COUNT
copy    ldw  r2,(p1)
        stw  r2,(p2)            ; through p2's own routine
        addd p1,#2
        addd p2,#2
        dec  r1,1
        jpnz r1,copy            ; dec left r1's zero test in the flags
        .targetop fastptr-p2 pop

; The sum of the copy, two entries a turn.
        ld   p1.l,#<COPY
        ld   p1.h,#>COPY
        ld   r3,#0              ; r3: the sum
        ld   r1,#COUNT/2
sum     ldw  r2,(p1)
        clrc
        adc  r3,r2
        ldw  r2,(p1+2)
        clrc
        adc  r3,r2
        addd p1,#4
        dec  r1,1
        jpnz r1,sum

        call label              ; "sum of squares 0..19: "
        mov  r0,r3
        call printhex
        call newline
        halt

; ---- ROM page 1: the subroutines ----------------------------------------

        org $8000               ; a page of its own: the block comes first

; newline: prints CR and LF. Changes r0.
newline ld   r0,#13
        cout r0
        ld   r0,#10
        cout r0
        ret

; printhex: prints r0 as four hexadecimal digits. Keeps every register.
printhex push r0,r3
        ld   r3,#4              ; r3: digits still to print
digit   mov  r2,r0
        sftr r2,12              ; r2: the highest digit
        sftl r0,4
        cmpu r2,#10
        jpc  letter             ; carry: r2 is 10 or more
        add  r2,#'0'
        jump put
letter  add  r2,#'A'-10
put     cout r2
        dec  r3,1
        jpnz r3,digit
        pop  r0,r3
        ret

; reverse: turns the text at p0 around in place, a byte at a time through
; two pointers. The text lies inside one 64 KB bank, so the pointers' low
; words alone move. Keeps p0; changes r2, r3 and p1.
reverse movd p1,p0              ; p1: the end of the text
find    ldb  r2,(p1)
        jpz  r2,found
        add  p1.l,#1
        jump find
found   push r8,r9              ; p0 moves to the middle: keep it
swap    sub  p1.l,#1            ; p1: the last character not turned yet
        cmpu p0.l,p1.l
        jpc  turned             ; p0 at p1 or beyond it: the middle
        ldb  r2,(p0)
        ldb  r3,(p1)
        stb  r3,(p0)
        stb  r2,(p1)
        add  p0.l,#1
        jump swap
turned  pop  r8,r9
        ret

; label: prints the text in front of the sum, a character at a time from a
; table of words in RAM that it writes first. Changes r0, r1, r2 and p0.
label   gtbv p0,1               ; transfer buffer 1
        ld   r0,#'u'<<8|'s'
        stw  r0,(p0)
        ld   r0,#' '<<8|'m'
        stw  r0,(p0+2)
        ld   r0,#'f'<<8|'o'
        stw  r0,(p0+4)
        ld   r0,#'s'<<8|' '
        stw  r0,(p0+6)
        ld   r0,#'u'<<8|'q'
        stw  r0,(p0+8)
        ld   r0,#'r'<<8|'a'
        stw  r0,(p0+10)
        ld   r0,#'s'<<8|'e'
        stw  r0,(p0+12)
        ld   r0,#'0'<<8|' '
        stw  r0,(p0+14)
        ld   r0,#'.'<<8|'.'
        stw  r0,(p0+16)
        ld   r0,#'9'<<8|'1'
        stw  r0,(p0+18)
        ld   r0,#' '<<8|':'
        stw  r0,(p0+20)
        ld   r1,#0
        stb  r1,(p0+22)         ; the end of the text
next    ldb  r2,(p0)            ; one character
        jpz  r2,done            ; the end
        cout r2
        addd p0,#1
        jump next
done    ret
