; Jumps, calls and returns: CALL/RET, RETI, all eight RSTs, conditional JR/JP/CALL/RET taken and
; not taken for the four conditions, JP (HL), JR range limits, the stack contents after CALL and
; RST, PUSH/POP byte order and LD (nn),SP.

        .include "gb.inc"

REC_SP  = TEST_RAM + 0x00       ; SP recorded by a callee (2 bytes)
REC_RET = TEST_RAM + 0x02       ; word found at that SP (2 bytes)
SPBUF   = TEST_RAM + 0x10       ; LD (nn),SP targets

        .area _CODE

test_name::
        .asciz "control_flow"

test_main::
        call t_call_ret
        call t_jr
        call t_jr_range
        call t_cond_jr
        call t_cond_jp
        call t_cond_call
        call t_cond_ret
        call t_jp
        call t_rst
        call t_reti
        call t_push_pop
        call t_ld_nn_sp
        ret

; HL = saved_sp - HL.
sp_diff:
        ld a,(saved_sp)
        sub l
        ld l,a
        ld a,(saved_sp+1)
        sbc a,h
        ld h,a
        ret

; Records SP on entry and the word it points at.
record_sp:
        ld hl,#0
        add hl,sp
        ld a,l
        ld (REC_SP),a
        ld a,h
        ld (REC_SP+1),a
        ld a,(hl+)
        ld (REC_RET),a
        ld a,(hl)
        ld (REC_RET+1),a
        ret

; Calls record_sp one level further down.
record_sp_nested:
        call record_sp
nested_ret:
        ret

load_rec_ret:
        ld a,(REC_RET)
        ld l,a
        ld a,(REC_RET+1)
        ld h,a
        ret

load_rec_sp:
        ld a,(REC_SP)
        ld l,a
        ld a,(REC_SP+1)
        ld h,a
        ret

t_call_ret:
        SAVE_SP
        call record_sp
call_ret_1:
        call load_rec_ret
        EXPECT_HL call_ret_1, "call-pushes-return-address"
        call load_rec_sp
        call sp_diff
        EXPECT_HL 2, "call-lowers-sp-by-2"
        ld hl,#0
        add hl,sp
        call sp_diff
        EXPECT_HL 0, "ret-restores-sp"
        call record_sp_nested
        call load_rec_ret
        EXPECT_HL nested_ret, "nested-call-return-address"
        call load_rec_sp
        call sp_diff
        EXPECT_HL 4, "nested-call-sp"
        ; registers and flags pass through CALL and RET unchanged
        ld hl,#0x12F0
        push hl
        pop af
        ld bc,#0x3456
        ld de,#0x789A
        ld hl,#0xBCDE
        call plain_ret
        EXPECT_F 0xF0, "call-ret-keep-flags"
        EXPECT_A 0x12, "call-ret-keep-a"
        EXPECT_HL 0xBCDE, "call-ret-keep-hl"
        ld h,b
        ld l,c
        EXPECT_HL 0x3456, "call-ret-keep-bc"
        ld h,d
        ld l,e
        EXPECT_HL 0x789A, "call-ret-keep-de"
        ret

plain_ret:
        ret

t_jr:
        ld b,#0
        jr 1$
        ld b,#0xEE
1$:     inc b
        jr 3$
2$:     inc b
        jr 4$
3$:     inc b
        jr 2$
4$:     EXPECT_R b, 3, "jr-forward-backward"
        ret

; JR reaches +127 and -128 bytes from the end of the instruction. The filler is RST 38, which
; fails the test if a jump lands short.
t_jr_range:
        ld b,#0
        jr 2$
1$:     ld b,#0x42
        jr 3$
        .rept 122
        .db 0xFF
        .endm
2$:     jr 1$                   ; -128
3$:     EXPECT_R b, 0x42, "jr-minus-128"
        ld b,#0
        jr 4$                   ; +127
        .rept 127
        .db 0xFF
        .endm
4$:     inc b
        EXPECT_R b, 1, "jr-plus-127"
        ret

; Conditional cases: F is loaded with fval (A = 0x5A), B starts at fval and becomes fval+1 when the
; branch is taken, so a report shows both the flags and the outcome. The flags must be unchanged.
        .macro SET_FLAGS fval
        ld hl,#(0x5A00 + fval)
        push hl
        pop af
        .endm

        .macro COND_JR cc, fval, taken, text, ?yes, ?done
        SET_FLAGS fval
        ld b,#fval
        jr cc,yes
        jr done
yes:    ld b,#(fval + 1)
done:   EXPECT_F fval, text
        EXPECT_R b, (fval+taken), text
        .endm

        .macro COND_JP cc, fval, taken, text, ?yes, ?done
        SET_FLAGS fval
        ld b,#fval
        jp cc,yes
        jp done
yes:    ld b,#(fval + 1)
done:   EXPECT_F fval, text
        EXPECT_R b, (fval+taken), text
        .endm

        .macro COND_CALL cc, fval, taken, text
        SAVE_SP
        SET_FLAGS fval
        ld b,#fval
        call cc,inc_b_keep_flags
        EXPECT_F fval, text
        EXPECT_R b, (fval+taken), text
        ld hl,#0
        add hl,sp
        call sp_diff
        EXPECT_HL 0, text
        .endm

; The subroutine runs ret cc; falling through lowers B, so B ends at fval+1 only when taken.
        .macro COND_RET sub, fval, taken, text
        SAVE_SP
        SET_FLAGS fval
        ld b,#(fval + 1)
        call sub
        EXPECT_F fval, text
        EXPECT_R b, (fval+taken), text
        ld hl,#0
        add hl,sp
        call sp_diff
        EXPECT_HL 0, text
        .endm

inc_b_keep_flags:
        push af
        inc b
        pop af
        ret

        .macro RET_SUB name, cc
name:   ret cc
        push af
        dec b
        pop af
        ret
        .endm

        RET_SUB ret_nz_sub, nz
        RET_SUB ret_z_sub, z
        RET_SUB ret_nc_sub, nc
        RET_SUB ret_c_sub, c

; F values: none, C, Z, Z+C, and N+H (which no condition reads).
t_cond_jr:
        COND_JR nz, 0x00, 1, "jr-nz"
        COND_JR nz, 0x10, 1, "jr-nz"
        COND_JR nz, 0x80, 0, "jr-nz"
        COND_JR nz, 0x90, 0, "jr-nz"
        COND_JR nz, 0x60, 1, "jr-nz"
        COND_JR z, 0x00, 0, "jr-z"
        COND_JR z, 0x10, 0, "jr-z"
        COND_JR z, 0x80, 1, "jr-z"
        COND_JR z, 0x90, 1, "jr-z"
        COND_JR z, 0x60, 0, "jr-z"
        COND_JR nc, 0x00, 1, "jr-nc"
        COND_JR nc, 0x10, 0, "jr-nc"
        COND_JR nc, 0x80, 1, "jr-nc"
        COND_JR nc, 0x90, 0, "jr-nc"
        COND_JR nc, 0x60, 1, "jr-nc"
        COND_JR c, 0x00, 0, "jr-c"
        COND_JR c, 0x10, 1, "jr-c"
        COND_JR c, 0x80, 0, "jr-c"
        COND_JR c, 0x90, 1, "jr-c"
        COND_JR c, 0x60, 0, "jr-c"
        ret

t_cond_jp:
        COND_JP nz, 0x00, 1, "jp-nz"
        COND_JP nz, 0x10, 1, "jp-nz"
        COND_JP nz, 0x80, 0, "jp-nz"
        COND_JP nz, 0x90, 0, "jp-nz"
        COND_JP nz, 0x60, 1, "jp-nz"
        COND_JP z, 0x00, 0, "jp-z"
        COND_JP z, 0x10, 0, "jp-z"
        COND_JP z, 0x80, 1, "jp-z"
        COND_JP z, 0x90, 1, "jp-z"
        COND_JP z, 0x60, 0, "jp-z"
        COND_JP nc, 0x00, 1, "jp-nc"
        COND_JP nc, 0x10, 0, "jp-nc"
        COND_JP nc, 0x80, 1, "jp-nc"
        COND_JP nc, 0x90, 0, "jp-nc"
        COND_JP nc, 0x60, 1, "jp-nc"
        COND_JP c, 0x00, 0, "jp-c"
        COND_JP c, 0x10, 1, "jp-c"
        COND_JP c, 0x80, 0, "jp-c"
        COND_JP c, 0x90, 1, "jp-c"
        COND_JP c, 0x60, 0, "jp-c"
        ret

t_cond_call:
        COND_CALL nz, 0x00, 1, "call-nz"
        COND_CALL nz, 0x10, 1, "call-nz"
        COND_CALL nz, 0x80, 0, "call-nz"
        COND_CALL nz, 0x90, 0, "call-nz"
        COND_CALL z, 0x00, 0, "call-z"
        COND_CALL z, 0x10, 0, "call-z"
        COND_CALL z, 0x80, 1, "call-z"
        COND_CALL z, 0x90, 1, "call-z"
        COND_CALL nc, 0x00, 1, "call-nc"
        COND_CALL nc, 0x10, 0, "call-nc"
        COND_CALL nc, 0x80, 1, "call-nc"
        COND_CALL nc, 0x90, 0, "call-nc"
        COND_CALL c, 0x00, 0, "call-c"
        COND_CALL c, 0x10, 1, "call-c"
        COND_CALL c, 0x80, 0, "call-c"
        COND_CALL c, 0x90, 1, "call-c"
        ret

t_cond_ret:
        COND_RET ret_nz_sub, 0x00, 1, "ret-nz"
        COND_RET ret_nz_sub, 0x10, 1, "ret-nz"
        COND_RET ret_nz_sub, 0x80, 0, "ret-nz"
        COND_RET ret_nz_sub, 0x90, 0, "ret-nz"
        COND_RET ret_z_sub, 0x00, 0, "ret-z"
        COND_RET ret_z_sub, 0x10, 0, "ret-z"
        COND_RET ret_z_sub, 0x80, 1, "ret-z"
        COND_RET ret_z_sub, 0x90, 1, "ret-z"
        COND_RET ret_nc_sub, 0x00, 1, "ret-nc"
        COND_RET ret_nc_sub, 0x10, 0, "ret-nc"
        COND_RET ret_nc_sub, 0x80, 1, "ret-nc"
        COND_RET ret_nc_sub, 0x90, 0, "ret-nc"
        COND_RET ret_c_sub, 0x00, 0, "ret-c"
        COND_RET ret_c_sub, 0x10, 1, "ret-c"
        COND_RET ret_c_sub, 0x80, 0, "ret-c"
        COND_RET ret_c_sub, 0x90, 1, "ret-c"
        ret

; JP nn and JP (HL); neither touches the flags.
t_jp:
        ld b,#0
        jp 1$
        ld b,#0xEE
1$:     inc b
        SET_FLAGS 0xB0
        ld hl,#2$
        jp (hl)
        ld b,#0xEE
2$:     EXPECT_F 0xB0, "jp-hl-keeps-flags"
        EXPECT_HL 2$, "jp-hl-keeps-hl"
        inc b
        EXPECT_R b, 2, "jp-nn-and-jp-hl"
        ret

; Each RST calls its vector with the address of the next instruction pushed; the common vector
; code records what it saw (rst_last, rst_ret, rst_sp) and returns with AF and HL unchanged.
        .macro RST_CASE n, text, ?after
        ld a,#1
        ld (rst_armed),a
        SAVE_SP
        SET_FLAGS 0x50
        ld hl,#0x1357
        rst n
after:  EXPECT_F 0x50, text
        EXPECT_A 0x5A, text
        EXPECT_HL 0x1357, text
        EXPECT_MEM rst_last, n, text
        ld a,(rst_ret)
        ld l,a
        ld a,(rst_ret+1)
        ld h,a
        EXPECT_HL after, text
        ld a,(rst_sp)
        ld l,a
        ld a,(rst_sp+1)
        ld h,a
        call sp_diff
        EXPECT_HL 2, text
        ld hl,#0
        add hl,sp
        call sp_diff
        EXPECT_HL 0, text
        .endm

t_rst:
        xor a
        ld (rst_count),a
        RST_CASE 0x00, "rst-00"
        RST_CASE 0x08, "rst-08"
        RST_CASE 0x10, "rst-10"
        RST_CASE 0x18, "rst-18"
        RST_CASE 0x20, "rst-20"
        RST_CASE 0x28, "rst-28"
        RST_CASE 0x30, "rst-30"
        RST_CASE 0x38, "rst-38"
        EXPECT_MEM rst_count, 8, "rst-count"
        ret

; RETI returns like RET (IE is 0, so the IME it sets has nothing to dispatch).
t_reti:
        SAVE_SP
        ld b,#0
        call reti_sub
        di
        inc b
        EXPECT_R b, 1, "reti-returns"
        ld hl,#0
        add hl,sp
        call sp_diff
        EXPECT_HL 0, "reti-restores-sp"
        ret

reti_sub:
        reti

; PUSH stores the high byte at SP-1 and the low byte at SP-2.
t_push_pop:
        ld bc,#0x1234
        ld de,#0x5678
        ld hl,#0x9ABC
        push bc
        push de
        push hl
        ldhl sp,#0
        ld a,(hl+)
        EXPECT_A 0xBC, "push-hl-low"
        ld a,(hl+)
        EXPECT_A 0x9A, "push-hl-high"
        ld a,(hl+)
        EXPECT_A 0x78, "push-de-low"
        ld a,(hl+)
        EXPECT_A 0x56, "push-de-high"
        ld a,(hl+)
        EXPECT_A 0x34, "push-bc-low"
        ld a,(hl+)
        EXPECT_A 0x12, "push-bc-high"
        pop bc
        pop hl
        pop de
        EXPECT_HL 0x5678, "pop-order-hl"
        ld h,b
        ld l,c
        EXPECT_HL 0x9ABC, "pop-order-bc"
        ld h,d
        ld l,e
        EXPECT_HL 0x1234, "pop-order-de"
        ret

; LD (nn),SP stores the low byte at nn and the high byte at nn+1.
t_ld_nn_sp:
        SAVE_SP
        ld sp,#0xD123
        ld (SPBUF),sp
        ld sp,#0xFFFE
        ld (SPBUF+2),sp
        ld sp,#0x0001
        ld (SPBUF+4),sp
        RESTORE_SP
        EXPECT_MEM SPBUF, 0x23, "ld-nn-sp-low"
        EXPECT_MEM SPBUF+1, 0xD1, "ld-nn-sp-high"
        EXPECT_MEM SPBUF+2, 0xFE, "ld-nn-sp-fffe-low"
        EXPECT_MEM SPBUF+3, 0xFF, "ld-nn-sp-fffe-high"
        EXPECT_MEM SPBUF+4, 0x01, "ld-nn-sp-0001-low"
        EXPECT_MEM SPBUF+5, 0x00, "ld-nn-sp-0001-high"
        ret
