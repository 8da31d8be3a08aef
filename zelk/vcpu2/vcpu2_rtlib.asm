; vcpu2 runtime library block: the native code at 0x8000-0x8723 of every
; ROM page that holds vcpu2 code. zelk builds this file into itself and
; copies the image to the start of each such page; every label named vcpu_...
; must stay at its fixed address, which the build checks.
;
; Conventions of the routines:
; - vcpu2 register r n lives in zero page $80+2n (low byte first); a
;   register's "name" is 2n, so with X = name, $0080,X is its low byte.
; - A "flags result" leaves the new flags register ($9F: carry bit 7, zero
;   bit 6) in A with the native sign and zero status set from it.
; - Virtual RAM addresses are 24 bits: a register pair holds bits 0-15 in its
;   low word and bits 16-23 in the low byte of its high word. Page index =
;   bits 14-21; the RAM-page number is the byte at zero page $00+index and is
;   written to $3800; the CPU address is (address & $3FFF) | $4000.
; - Zero page used: $C0/$C1 temp1/temp2, $C2 the byte of a general byte
;   store, $C3 count, $C4 the register name of the double-word routines,
;   $C5 page index, $C6/$C7 the open window address; $CA-$CD the fast-stack
;   cache (CPU address low, high, RAM-page number, page index); $CE-$D1,
;   $D2-$D5, $D6-$D9 the caches of p0, p1, p2; $DA/$DB the jump vector;
;   $40+i the ROM page table; $61 the runtime bank number.

RAMSEL          equ $3800               ; RAM page select register
ROMSEL          equ $3900               ; ROM page select register
FLAGS           equ $9F                 ; vcpu2 flags register (r15.h)
TEMP1           equ $C0
TEMP2           equ $C1
STB_BYTE        equ $C2
COUNT           equ $C3
DNAME           equ $C4
PAGEIDX         equ $C5
WINLO           equ $C6
WINHI           equ $C7
FSCACHE         equ $CA                 ; fast-stack cache
JUMPVEC         equ $DA
ROMPAGES        equ $40                 ; ROM page table
BANKNBR         equ $61                 ; runtime bank number, set by the system
TEMP_NAME       equ TEMP1-$80           ; temp1/temp2 seen as a register name
SP_NAME         equ $1C                 ; name of sp (r14)
NEXT_PAGE_ENTRY equ $8004               ; page initialisation entry of every block

                org $8000

; ---------------------------------------------------------------- header
                nop
                jmp $8724               ; page 0: replaced by vcpu_runprog
                jmp rt_init
                db "LDR:VCPU2"
vcpu_block_nbr  db 0                    ; ROM page index of this block
vcpu_mem_config db 0
vcpu_lib_version db 6
vcpu_rtlib_flags db $80                 ; bit 7: last block of the program

; ---------------------------------------------------------------- page initialisation, first half
; Entered at $8004 through vcpu_jump, with the frame of a vcpu_call on the
; stack. Names this page's ROM page table entry in vcpu_call's PUSH and
; sets up the trampoline walk that the second half runs.
rt_init         lda vcpu_block_nbr
                clc
                adc #ROMPAGES
                sta vcpu_call+1         ; PUSH $40+page
                lda BANKNBR
                ldx #129                ; 44 trampoline operands per half, every third byte
                ldy #44
                jmp rt_init_fix

; ---------------------------------------------------------------- page switching
; vcpu_call: JSR with X/Y = CPU address and A = ROM-page number of the
; target. Pushes this page's ROM-page number above the JSR's return address
; (the frame vcpu_ret takes) and continues into vcpu_jump.
                org $8028
vcpu_call       push ROMPAGES           ; operand fixed by the initialisation

; vcpu_jump: X/Y = CPU address, A = ROM-page number. Selects the page and
; jumps; the code after the switch runs in the new page's copy of the block.
vcpu_jump       sta ROMSEL
                spt JUMPVEC
                jmp (JUMPVEC)

; vcpu_rti, vcpu_ret: pull the ROM-page number into the page select, then
; return from interrupt / subroutine in that page.
vcpu_rti        rbk ROMSEL
                rti
vcpu_ret        rbk ROMSEL
                rts

; ---------------------------------------------------------------- trampolines
; Each pushes the ROM page selection and selects the runtime bank (bank
; number fixed by the initialisation); the routine proper continues at the
; next address in the bank and returns through the bank's vcpu_ret.
rt_tramp_8038   sbk ROMSEL,#0
                nop
                nop
                nop
rt_tramp_803e   sbk ROMSEL,#0
vcpu_halt       sbk ROMSEL,#0
vcpu_excl       sbk ROMSEL,#0
vcpu_clri       sbk ROMSEL,#0
vcpu_seti       sbk ROMSEL,#0
vcpu_sext       sbk ROMSEL,#0
vcpu_gts        sbk ROMSEL,#0
vcpu_cin        sbk ROMSEL,#0
vcpu_cout       sbk ROMSEL,#0
vcpu_sout       sbk ROMSEL,#0
vcpu_sout_len   sbk ROMSEL,#0
rt_inc_d_carry  sbk ROMSEL,#0           ; vcpu_inc_d: carry out of byte 0
rt_dec_d_borrow sbk ROMSEL,#0           ; vcpu_dec_d: borrow out of byte 0
vcpu_add_i      sbk ROMSEL,#0
vcpu_addd_i     sbk ROMSEL,#0
vcpu_addd       sbk ROMSEL,#0
vcpu_adc_i      sbk ROMSEL,#0
vcpu_adc        sbk ROMSEL,#0
vcpu_adcd       sbk ROMSEL,#0
vcpu_sub_i      sbk ROMSEL,#0
vcpu_subd_i     sbk ROMSEL,#0
vcpu_subdi2     sbk ROMSEL,#0
vcpu_sbc_i      sbk ROMSEL,#0
vcpu_sbc        sbk ROMSEL,#0
vcpu_sbcd       sbk ROMSEL,#0
vcpu_sftl       sbk ROMSEL,#0
vcpu_sftr       sbk ROMSEL,#0
vcpu_rotl       sbk ROMSEL,#0
vcpu_rotr       sbk ROMSEL,#0
vcpu_cmpu_i     sbk ROMSEL,#0
vcpu_cmps_i     sbk ROMSEL,#0
vcpu_cmpu       sbk ROMSEL,#0
vcpu_cmps       sbk ROMSEL,#0
vcpu_cmpud      sbk ROMSEL,#0
vcpu_cmpsd      sbk ROMSEL,#0
vcpu_and_i      sbk ROMSEL,#0
vcpu_and        sbk ROMSEL,#0
vcpu_andd       sbk ROMSEL,#0
vcpu_or_i       sbk ROMSEL,#0
vcpu_or         sbk ROMSEL,#0
vcpu_ord        sbk ROMSEL,#0
vcpu_xor_i      sbk ROMSEL,#0
vcpu_xor        sbk ROMSEL,#0
vcpu_xord       sbk ROMSEL,#0
vcpu_asr        sbk ROMSEL,#0
vcpu_asrd       sbk ROMSEL,#0
vcpu_div16      sbk ROMSEL,#0
vcpu_div32      sbk ROMSEL,#0
vcpu_mul16      sbk ROMSEL,#0
vcpu_mul32      sbk ROMSEL,#0
vcpu_mulx       sbk ROMSEL,#0
vcpu_slen       sbk ROMSEL,#0
vcpu_scpy       sbk ROMSEL,#0
vcpu_mset       sbk ROMSEL,#0
vcpu_mcpy       sbk ROMSEL,#0
vcpu_sys        sbk ROMSEL,#0
vcpu_sc         sbk ROMSEL,#0
vcpu_push       sbk ROMSEL,#0
vcpu_pop        sbk ROMSEL,#0
vcpu_ldb_fp0    sbk ROMSEL,#0
vcpu_ldw_fp0    sbk ROMSEL,#0
vcpu_ldd_fp0    sbk ROMSEL,#0
vcpu_stb_fp0    sbk ROMSEL,#0
vcpu_stw_fp0    sbk ROMSEL,#0
vcpu_std_fp0    sbk ROMSEL,#0
vcpu_ldb_fp1    sbk ROMSEL,#0
vcpu_ldw_fp1    sbk ROMSEL,#0
vcpu_ldd_fp1    sbk ROMSEL,#0
vcpu_stb_fp1    sbk ROMSEL,#0
vcpu_stw_fp1    sbk ROMSEL,#0
vcpu_std_fp1    sbk ROMSEL,#0
vcpu_ldb_fp2    sbk ROMSEL,#0
vcpu_ldw_fp2    sbk ROMSEL,#0
vcpu_ldd_fp2    sbk ROMSEL,#0
vcpu_stb_fp2    sbk ROMSEL,#0
vcpu_stw_fp2    sbk ROMSEL,#0
vcpu_std_fp2    sbk ROMSEL,#0
vcpu_stk1SetCtx sbk ROMSEL,#0
vcpu_stk1IntEna sbk ROMSEL,#0
vcpu_stk2       sbk ROMSEL,#0
vcpu_stk3       sbk ROMSEL,#0
vcpu_idle       sbk ROMSEL,#0
vcpu_mod32      sbk ROMSEL,#0
vcpu_reserved1  sbk ROMSEL,#0
vcpu_reserved2  sbk ROMSEL,#0
vcpu_reserved3  sbk ROMSEL,#0

; ---------------------------------------------------------------- page initialisation, second half
; A = runtime bank number, X = 129, Y = 44: writes the bank number into every
; third byte from $803A to $813F, two halves of 44 at once ($803D, a NOP
; behind the first trampoline that never runs, is written too). The last
; block returns through vcpu_ret into the caller of vcpu_call; every other
; one goes on to the next page's initialisation.
rt_init_fix     sta rt_tramp_8038+2,X
                sta rt_tramp_8038+2+132,X
                dex
                dex
                dex
                dyjp rt_init_fix
                lda vcpu_rtlib_flags
                jpv vcpu_ret            ; bit 7: the program's last block
                ldy vcpu_block_nbr
                lda ROMPAGES+1,Y        ; ROM-page number of the next page
                lpt #NEXT_PAGE_ENTRY
                jmp vcpu_jump

; ---------------------------------------------------------------- address translation
; vcpu_virt2phys_ram: A = bits 16-23, X/Y = bits 0-15 of a virtual RAM
; address. Selects its RAM page; X/Y = its CPU address, A = the RAM-page
; number.
                org $8160
vcpu_virt2phys_ram
                stx WINLO
                sty WINHI
                sta PAGEIDX
                jsr rt_convert
                sta RAMSEL
                ldy WINHI
                rts

                org $8178
; vcpu_virt2phys_rom: A = bits 16-23, X/Y = bits 0-15 of a code address.
; Returns what vcpu_jump takes: A = the ROM-page number from the ROM page
; table (index bits 15-22), X/Y = the CPU address ($8000 | bits 0-14).
vcpu_virt2phys_rom
                cpy #$80                ; carry = bit 15
                rol                     ; ROM page index
                phx
                tax
                tya
                ora #$80
                tay
                lda ROMPAGES,X
                plx
                rts

; ---------------------------------------------------------------- 32-bit carries
; vcpu_addd8: after the low byte of the 32-bit register named by X was added
; inline with a carry out: increments byte 1 and, when it wraps, bytes 2
; and 3 (vcpu_addd_d). vcpu_addd_d: the same from byte 2 on. X, Y kept.
                org $8187
vcpu_addd8      inc $0081,X
                jpz vcpu_addd_d
                rts
vcpu_addd_d     inc $0082,X
                jnz rt_addd_done
                inc $0083,X
rt_addd_done    rts

; ---------------------------------------------------------------- increments and decrements
; vcpu_dec: X = name of r, Y = count: r -= count. Zero flag from r; flags
; result; X, Y kept.
                org $8198
vcpu_dec        sty COUNT
                lda $0080,X
                sec
                sbc COUNT
                sta $0080,X
                jpc rt_inc_test         ; no borrow into the high byte
                dec $0081,X
                jmp rt_inc_test

; vcpu_inc: X = name of r, Y = count: r += count. Zero flag from r (through
; vcpu_set_zeroflag); flags result; X, Y kept.
vcpu_inc        tya
                clc
                adc $0080,X
                sta $0080,X
                jnc rt_inc_test
                inc $0081,X
rt_inc_test     ora $0081,X             ; A = r.l | r.h

; ---------------------------------------------------------------- flags register
; vcpu_set_zeroflag: right after native code whose zero status is the
; result's zero test: sets (vcpu_setz) or clears (vcpu_clrz) the zero flag.
; vcpu_setz, vcpu_clrz, vcpu_setc, vcpu_clrc: set or clear bit 6 or 7 of
; the flags register. All: flags result; X, Y kept.
vcpu_set_zeroflag
                jnz vcpu_clrz
vcpu_setz       lda FLAGS
                ora #$40
                sta FLAGS
                rts

; vcpu_inc_d: X = name of r, Y = count: adds count to byte 0 of the 32-bit
; register; a carry out of it goes to the runtime bank, otherwise the zero
; flag is set from all four bytes. Flags result; X, Y kept.
vcpu_inc_d      tya
                clc
                adc $0080,X
                sta $0080,X
                jmp rt_inc_d_tail

                org $81D2
vcpu_clrz       lda FLAGS
                and #$BF
                sta FLAGS
                rts

; vcpu_dec_d: X = name of r, Y = count: subtracts count from byte 0 of the
; 32-bit register; a borrow out of it goes to the runtime bank, otherwise
; the zero flag is set from all four bytes. Flags result; X, Y kept.
vcpu_dec_d      sty COUNT
                lda $0080,X
                sec
                sbc COUNT
                sta $0080,X
                jpc vcpu_testd
                jmp rt_dec_d_borrow
rt_inc_d_tail   jpc rt_inc_d_carry
                jmp vcpu_testd

; vcpu_testd: X = name of r: zero flag from the four bytes of the 32-bit
; register. Flags result; X, Y kept.
                org $81F1
vcpu_testd      lda $0080,X
                ora $0081,X
                ora $0082,X
                ora $0083,X
                jmp vcpu_set_zeroflag

; vcpu_set_flags_t1: after a compare: native carry of the subtraction,
; A = high byte, temp1 = low byte of the difference; continues into
; vcpu_set_flags with both bytes ORed.
; vcpu_set_flags: after a subtraction (native carry, A = the value whose
; zero test is wanted): the flags register becomes the carry in bit 7 and
; the zero flag in bit 6, all other bits 0. Flags result; X, Y kept.
                org $8207
vcpu_set_flags_t1
                ora TEMP1
vcpu_set_flags  jnz rt_flags_carry      ; not zero: the carry alone
                lda #$80
                ror                     ; carry into bit 7, zero flag into bit 6
                sta FLAGS
                rts

; vcpu_set_flags_cz: after a subtraction with borrow whose caller shifted the
; flags register left to get the carry: A zero: the native carry is rotated
; back into bit 7 and the other bits come back, the previous zero flag
; among them; otherwise the flags register becomes the carry alone. So a
; chain of them leaves zero set only when every part was zero. Flags
; result; X, Y kept.
vcpu_set_flags_cz
                jpz rt_flags_rotate
rt_flags_carry  stz FLAGS
rt_flags_rotate ror FLAGS
                lda FLAGS
                rts

; vcpu_set_carryflag: carry flag from the native carry (vcpu_clrc or
; vcpu_setc). Flags result; X, Y kept.
vcpu_set_carryflag
                jnc vcpu_clrc
vcpu_setc       lda FLAGS
                ora #$80
                sta FLAGS
                rts
vcpu_clrc       lda FLAGS
                and #$7F
                sta FLAGS
                rts

; ---------------------------------------------------------------- fast pointer and fast stack caches
; vcpu_upd_fp0/1/2, vcpu_upd_stackp: after p0 (r8/r9), p1 (r10/r11), p2
; (r12/r13) or sp (r14/r15) was written: recompute its cache (CPU address
; low and high inside the RAM window, RAM-page number, page index). A, X, Y
; not kept.
                org $822E
vcpu_upd_fp0    ldx #$10
                ldy #$CE
                jmp rt_upd_cache
                org $824A
vcpu_upd_fp1    ldx #$14
                ldy #$D2
                jmp rt_upd_cache
                org $8266
vcpu_upd_fp2    ldx #$18
                ldy #$D6
                jmp rt_upd_cache
                org $8282
vcpu_upd_stackp ldx #SP_NAME
                ldy #FSCACHE
                jmp rt_upd_cache

; ---------------------------------------------------------------- fast stack push and pop
; vcpu_push_fs: X = byte count, Y = name of the highest register. Unless the
; cached stack location has fewer than X bytes below it in the window, sp
; (r14 and the cache) is lowered by X and the registers, the one named by Y
; and those below it, are copied to the stack memory at the new sp (lowest
; register at the lowest address); otherwise vcpu_push in the runtime bank
; does it.
                org $829E
vcpu_push_fs    stx COUNT
                lda FSCACHE+1
                cmp #$40
                jnz rt_push_room        ; not in the window's first 256 bytes
                cpx FSCACHE
                jpz rt_push_room        ; exactly X bytes below
                jpc vcpu_push           ; fewer than X bytes below
rt_push_room    sec
                lda $9C                 ; r14 -= X
                sbc COUNT
                sta $9C
                jpc rt_push_sp
                dec $9D
rt_push_sp      sec
                lda FSCACHE
                sbc COUNT
                sta FSCACHE
                jpc rt_push_cache
                dec FSCACHE+1
rt_push_cache   lda FSCACHE+2
                sta RAMSEL
                iny
                tyx                     ; X: zero-page offset of the highest byte
                ldy COUNT
                dey                     ; Y: stack offset of the highest byte
rt_push_loop    lda $0080,X
                sta (FSCACHE),Y
                dex
                dey
                jnv rt_push_loop
                rts

; vcpu_pop_fs: X = byte count, Y = name of the highest register. Unless the
; cached stack location lies in the window's last 32 bytes ($7FE0 on),
; copies X bytes from the stack memory into the registers ending with the
; one named by Y and raises sp (r14 and the cache) by X; otherwise vcpu_pop
; in the runtime bank does it.
                org $82DD
vcpu_pop_fs     lda FSCACHE+1
                cmp #$7F
                jnz rt_pop_room
                lda FSCACHE
                cmp #$E0
                jpc vcpu_pop
rt_pop_room     stx COUNT
                lda FSCACHE+2
                sta RAMSEL
                iny
                txa
                tyx                     ; X: zero-page offset of the highest byte
                tay
                dey                     ; Y: stack offset of the highest byte
rt_pop_loop     lda (FSCACHE),Y
                sta $0080,X
                dex
                dey
                jnv rt_pop_loop
                clc
                lda $9C                 ; r14 += X
                adc COUNT
                sta $9C
                jnc rt_pop_sp
                inc $9D
rt_pop_sp       clc
                lda FSCACHE
                adc COUNT
                sta FSCACHE
                jnc rt_pop_done
                inc FSCACHE+1
rt_pop_done     rts

; ---------------------------------------------------------------- absolute word access
; vcpu_ldw_a: X/Y = CPU address in the RAM window, A = RAM page index:
; X/Y = the word there (its second byte from the next RAM page when the
; first is the window's last).
                org $831A
vcpu_ldw_a      jsr rt_open_abs
                jmp rt_ld_word

; vcpu_stw_a: X/Y = CPU address in the RAM window, A = RAM page index,
; temp1/temp2 = the word: stores it, crossing into the next RAM page like
; vcpu_ldw_a.
                org $8341
vcpu_stw_a      jsr rt_open_abs
                jmp rt_st_word

; ---------------------------------------------------------------- access through a pointer register
; vcpu_ldb_p: Y = name of the pointer register: A = the byte it points to.
; Y kept.
                org $8367
vcpu_ldb_p      jsr rt_open_ptr
                lda (WINLO)
                rts

; vcpu_stb_p: Y = name of the pointer register, A = byte: stores it.
; Returns Y = 0; X kept.
                org $8389
vcpu_stb_p      sta STB_BYTE
                phx
                jsr rt_open_ptr
                plx
                jmp rt_st_byte

; vcpu_ldb_fs: Y = offset (0-255) from sp: byte in X, Y = 0. Direct through
; the fast-stack cache while its CPU address is below $7F00, otherwise
; through vcpu_ldb_po.
                org $83B0
vcpu_ldb_fs     jsr rt_open_fs
                jpc rt_ldb_fs_far
                lda (FSCACHE),Y
                tax
                cly
                rts
rt_ldb_fs_far   tya
                clx
                ldy #SP_NAME
                jmp vcpu_ldb_po

                org $83C4
; vcpu_ldb_po: A = offset low, X = offset high, Y = name of the pointer
; register: the byte at pointer + offset in X, Y = 0.
vcpu_ldb_po     jsr rt_open_ptr_offset
                lda (WINLO)
                tax
                cly
                rts

; vcpu_stb_fs: Y = offset (0-255) from sp, A = byte: stores it, directly or
; through vcpu_stb_po as vcpu_ldb_fs.
                org $83F1
vcpu_stb_fs     pha
                jsr rt_open_fs
                pla
                jpc rt_stb_fs_far
                sta (FSCACHE),Y
                rts
rt_stb_fs_far   sta STB_BYTE
                tya
                clx
                ldy #SP_NAME
                jmp vcpu_stb_po

; vcpu_stb_po: A = offset low, X = offset high, Y = name of the pointer
; register, $C2 = byte: stores it at pointer + offset. Returns Y = 0.
vcpu_stb_po     jsr rt_open_ptr_offset
                jmp rt_st_byte

; vcpu_ldw_p: Y = name of the pointer register: X/Y = the word it points to
; (its second byte from the next RAM page when the first is the window's
; last).
                org $8433
vcpu_ldw_p      jsr rt_open_ptr
                jmp rt_ld_word

; vcpu_ldw_spo: X/Y = offset from sp: X/Y = the word there (vcpu_ldw_po).
                org $8470
vcpu_ldw_spo    txa
                tyx
                ldy #SP_NAME
                jmp vcpu_ldw_po

; vcpu_ldw_fs: Y = offset (0-254) from sp: X/Y = the word there, directly or
; through vcpu_ldw_spo as vcpu_ldb_fs.
                org $8482
vcpu_ldw_fs     jsr rt_open_fs
                jpc rt_ldw_fs_far
                lda (FSCACHE),Y
                tax
                iny
                lda (FSCACHE),Y
                tay
                rts
rt_ldw_fs_far   tyx
                cly
                jmp vcpu_ldw_spo

; vcpu_ldw_po: A = offset low, X = offset high, Y = name of the pointer
; register: X/Y = the word at pointer + offset.
                org $8499
vcpu_ldw_po     jsr rt_open_ptr_offset
                jmp rt_ld_word

; vcpu_stw_p: A = name of the pointer register, X/Y = word: stores it.
                org $84AD
vcpu_stw_p      spt TEMP1
                tay
                jsr rt_open_ptr
                jmp rt_st_word

; vcpu_stw_spo: X/Y = offset from sp, temp1/temp2 = word (vcpu_stw_po).
                org $84EC
vcpu_stw_spo    txa
                tyx
                ldy #SP_NAME
                jmp vcpu_stw_po

; vcpu_stw_fs: A = offset (0-254) from sp, X/Y = word: stores it, directly
; or through vcpu_stw_spo as vcpu_ldb_fs.
                org $84FE
vcpu_stw_fs     pha
                jsr rt_open_fs
                pla
                jpc rt_stw_fs_far
                phy
                tay
                txa
                sta (FSCACHE),Y
                iny
                pla
                sta (FSCACHE),Y
                rts
rt_stw_fs_far   spt TEMP1
                tax
                cly
                jmp vcpu_stw_spo

; vcpu_stw_po: A = offset low, X = offset high, Y = name of the pointer
; register, temp1/temp2 = word: stores it at pointer + offset.
                org $851A
vcpu_stw_po     jsr rt_open_ptr_offset
                jmp rt_st_word

; vcpu_ldd_spo: A = offset low, X = offset high, Y = name of r: r and r+1 :=
; the double word at sp + offset (vcpu_ldd_po). Returns Y = name of r.
                org $852E
vcpu_ldd_spo    sty DNAME
                ldy #SP_NAME
                jmp vcpu_ldd_po

; vcpu_ldd_fs: X = name of r, Y = offset (0-252) from sp: r and r+1 := the
; double word there, directly or through vcpu_ldd_po as vcpu_ldb_fs.
                org $8541
vcpu_ldd_fs     jsr rt_open_fs
                jpc rt_ldd_fs_far
                lda #4
                sta COUNT
rt_ldd_fs_loop  lda (FSCACHE),Y
                sta $0080,X
                inx
                iny
                dec COUNT
                jnz rt_ldd_fs_loop
                rts
rt_ldd_fs_far   stx DNAME
                tya
                clx
                ldy #SP_NAME
                jmp vcpu_ldd_po

; vcpu_ldd_po: A = offset low, X = offset high, Y = name of the pointer
; register, $C4 = name of r: r and r+1 := the double word at pointer +
; offset, crossing into the next RAM page at the window's end. Returns
; Y = name of r.
                org $856A
vcpu_ldd_po     jsr rt_open_ptr_offset
                jmp rt_ld_dword

; vcpu_ldd_p: X = name of r, Y = name of the pointer register: r and r+1 :=
; the double word it points to. Returns Y = name of r.
                org $857E
vcpu_ldd_p      stx DNAME
                jsr rt_open_ptr
                jmp rt_ld_dword

; vcpu_ldd_a: X/Y = CPU address in the RAM window, A = RAM page index, $C4 =
; name of r: r and r+1 := the double word there. Returns Y = name of r.
                org $859A
vcpu_ldd_a      jsr rt_open_abs
rt_ld_dword     ldx DNAME               ; the open window's four bytes into the register named in $C4
                lda #4
                sta COUNT
                jsr rt_load
                ldy DNAME
                rts

; ---------------------------------------------------------------- shared helpers
; rt_open_ptr: Y = name of a pointer register: opens its 24-bit address.
; rt_open_ptr_offset: the same for pointer + offset (A low, X high; the
; carry goes into bits 16-23). Both select the RAM page and leave the CPU
; address in $C6/$C7 and the page index in $C5; Y kept.
rt_open_ptr     cla
                clx
rt_open_ptr_offset
                clc
                adc $0080,Y
                sta WINLO
                txa
                adc $0081,Y
                sta WINHI
                lda $0082,Y
                adc #0
                sta PAGEIDX
                jsr rt_convert
                sta RAMSEL
                rts

; rt_convert: $C6/$C7/$C5 hold a virtual address (bits 0-7, 8-15, 16-23):
; turns $C7 into the CPU address high byte and $C5 into the page index.
; A = the page's RAM-page number. X, Y kept.
rt_convert      lda WINHI
                shl
                rol PAGEIDX
                shl
                rol PAGEIDX             ; page index: bits 14-21
                sec
                ror
                shr                     ; $40 | bits 8-13
                sta WINHI
rt_page_number  phx                     ; A = RAM-page number of page index $C5; X, Y kept
                ldx PAGEIDX
                lda $0000,X
                plx
                rts

; rt_open_abs: X/Y = CPU address in the window, A = page index: opens it.
rt_open_abs     stx WINLO
                sty WINHI
                sta PAGEIDX
rt_select       jsr rt_page_number      ; selects the RAM page of index $C5
                sta RAMSEL
                rts

; rt_next: moves the open window address on by one byte; from the window's
; last byte to the first of the next RAM page. X, Y kept.
rt_next         inc WINLO
                jnz rt_next_done
                inc WINHI
                jnv rt_next_done        ; still inside the window
                mov WINHI,#$40
                inc PAGEIDX
                jmp rt_select
rt_next_done    rts

; rt_load: copies $C3 bytes from the open window to zero page $80+X on.
rt_load_next    jsr rt_next
rt_load         lda (WINLO)
                sta $0080,X
                inx
                dec COUNT
                jnz rt_load_next
                rts

; rt_store: copies $C3 bytes from zero page $80+X on to the open window.
; Returns Y = 0.
rt_store        cly
rt_store_loop   lda $0080,X
                sta (WINLO),Y
                dec COUNT
                jpz rt_store_done
                inx
                jsr rt_next
                jmp rt_store_loop
rt_store_done   rts

; vcpu_std_spo: A = offset low, X = offset high, Y = name of r: stores r and
; r+1 at sp + offset (vcpu_std_po).
                org $861D
vcpu_std_spo    sty DNAME
                ldy #SP_NAME
                jmp vcpu_std_po

; vcpu_std_fs: X = name of r, Y = offset (0-252) from sp: stores r and r+1
; there, directly or through vcpu_std_po as vcpu_ldb_fs.
                org $8630
vcpu_std_fs     jsr rt_open_fs
                jpc rt_std_fs_far
                lda #4
                sta COUNT
rt_std_fs_loop  lda $0080,X
                sta (FSCACHE),Y
                inx
                iny
                dec COUNT
                jnz rt_std_fs_loop
                rts
rt_std_fs_far   stx DNAME
                tya
                clx
                ldy #SP_NAME
                jmp vcpu_std_po

; vcpu_std_po: A = offset low, X = offset high, Y = name of the pointer
; register, $C4 = name of r: stores r and r+1 at pointer + offset, crossing
; into the next RAM page at the window's end.
                org $8659
vcpu_std_po     jsr rt_open_ptr_offset
                jmp rt_st_dword

; vcpu_std_p: X = name of r, Y = name of the pointer register: stores r and
; r+1 where it points.
                org $866D
vcpu_std_p      stx DNAME
                jsr rt_open_ptr
                jmp rt_st_dword

; vcpu_std_a: X/Y = CPU address in the RAM window, A = RAM page index, $C4 =
; name of r: stores r and r+1 there.
                org $8689
vcpu_std_a      jsr rt_open_abs
rt_st_dword     ldx DNAME               ; the register named in $C4 into the open window
                lda #4
                sta COUNT
                jmp rt_store

; rt_ld_word: X/Y = the word at the open window.
rt_ld_word      ldx #TEMP_NAME
                lda #2
                sta COUNT
                jsr rt_load
                lpt TEMP1
                rts

; rt_st_word: temp1/temp2 into the open window.
rt_st_word      ldx #TEMP_NAME
                lda #2
                sta COUNT
                jmp rt_store

; rt_st_byte: $C2 into the open window. Returns Y = 0.
rt_st_byte      cly
                lda STB_BYTE
                sta (WINLO),Y
                rts

; rt_open_fs: carry set when the cached sp lies at $7F00 or above (an 8-bit
; offset might leave the window); otherwise selects the cached RAM page.
; A changed; X, Y kept.
rt_open_fs      lda FSCACHE+1
                cmp #$7F
                jpc rt_open_fs_done
                lda FSCACHE+2
                sta RAMSEL
rt_open_fs_done rts

; rt_upd_cache: X = name of a pointer register, Y = the zero-page address of
; its cache: CPU address low and high, RAM-page number, page index.
rt_upd_cache    lda $0080,X
                sta WINLO
                sta $0000,Y
                lda $0081,X
                sta WINHI
                lda $0082,X
                sta PAGEIDX
                jsr rt_convert
                sta $0002,Y
                lda WINHI
                sta $0001,Y
                lda PAGEIDX
                sta $0003,Y
                rts

; ---------------------------------------------------------------- program start
; vcpu_runprog, reached from page 0's opening jump: runs the page
; initialisation of every block through vcpu_call and, once the last block
; returns, continues at $8724, the program's first byte.
                org $8718
vcpu_runprog    ldy vcpu_block_nbr
                lda ROMPAGES,Y
                lpt #NEXT_PAGE_ENTRY
                jsr vcpu_call
