; vcpu_demo.asm - a program for the byte-code virtual CPU: prints three
; messages through a table of their addresses and returns to the loader.
; The messages lie above 64 KB, which the vcpu's 24-bit space allows.
;
;   zelk vcpu_demo.asm -o vcpu_demo.bin -h vcpu_demo.hex -l vcpu_demo.lst

        .target vcpu

vcpu_stack_size equ 12000       ; one stack page beyond the first 10 KB
vcpu_heap_size  equ 40000       ; three heap pages of 16 KB
COUNT   equ (tabend-table)/4    ; number of messages

        org 0                   ; the loader's header goes here, code at 10h
start   ld   d0,#0              ; d0: number of the next message
next    call show
        inc  d0,1
        cmpu d0,#COUNT
        jpnz next
        ret

table   dd   hello, world, bye  ; 32-bit message addresses
tabend

        align_code              ; instructions start at even addresses
show    ld   p0.l,#<table       ; p0: the table, low and high word
        ld   p0.h,#>table
        mov  d1,d0
        sftl d1,2               ; four bytes per table entry
        addd p0,d1
        ldd  p1,(p0)            ; p1: the message
        sout p1
        ret

text    segment code
        org $10000
hello   db   "Hello", 13, 10, 0
world   db   "from the vcpu", 13, 10, 0
bye     db   "Bye", 13, 10, 0
