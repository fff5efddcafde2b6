; Results and flags of the arithmetic and logic instructions over operand sweeps, each sweep
; folded into a CRC-16 (CCITT, initial 0xFFFF) of the bytes it produces and compared with the
; value that tools/alu_expect.cpp computes from the documented semantics:
;   ADD ADC SUB SBC AND XOR OR CP on A = 0..255 x 32 operands (B), with carry in set and clear
;   for ADC/SBC; the same eight with A as the operand; DAA after ADD/SUB/ADC/SBC; DAA, CPL, SCF,
;   CCF on every A and every flag combination; INC/DEC A; RLCA RRCA RLA RRA; the CB shifts and
;   rotates, SWAP, BIT, RES, SET on A; ADD HL,rr; ADD SP,e and LD HL,SP+e; ADD HL,SP, INC SP,
;   DEC SP; PUSH/POP AF (the low nibble of F reads back as 0, and the conditions see F);
;   and every register form (LD r,r' except LD B,B, ALU r/n, INC/DEC r/rr, LD r,n, ADD HL,rr, the A rotates,
;   DAA/CPL/SCF/CCF, all 256 CB opcodes) from three register templates.
; Each sweep prints "bad <name> expected <crc> got <crc>" on a mismatch.

        .include "gb.inc"

CRC_TAB_HI = 0xC200             ; CRC table, high bytes (page aligned)
CRC_TAB_LO = 0xC300             ; low bytes, the next page
CRCV       = 0xC400             ; CRC of the memory-fed sweeps: high byte, low byte
TPL        = 0xC410             ; current template: F A C B E D L H M
RES        = 0xC420             ; scratch results
ALU_STACK  = 0xDF00             ; fixed stack while SP is played with
LR_SP      = ALU_STACK - 4      ; SP inside load_regs when called from an opcode block

        .area _CODE

test_name::
        .asciz "alu_flags"

        .include "alu_flags_data.inc"

test_main::
        call crc_make_table
        call crc_selftest
        call chk_add
        call chk_adc
        call chk_sub
        call chk_sbc
        call chk_and
        call chk_xor
        call chk_or
        call chk_cp
        call chk_self
        call chk_daa_after
        call chk_misc_a
        call chk_rot_a
        call chk_cb
        call chk_bit
        call chk_add_hl
        call chk_add_sp
        call chk_ld_hl_sp
        call chk_sp_misc
        call chk_push_af
        call chk_decode
        ret

; ---- CRC ----

crc_make_table:
        ld c,#0
1$:     ld h,c
        ld l,#0
        ld b,#8
2$:     add hl,hl
        jr nc,3$
        ld a,h
        xor #0x10
        ld h,a
        ld a,l
        xor #0x21
        ld l,a
3$:     dec b
        jr nz,2$
        ld d,#>CRC_TAB_HI
        ld e,c
        ld a,h
        ld (de),a
        inc d
        ld a,l
        ld (de),a
        inc c
        jr nz,1$
        ret

crcv_init:
        ld a,#0xFF
        ld (CRCV),a
        ld (CRCV+1),a
        ret

crcv_load_hl:
        ld a,(CRCV)
        ld h,a
        ld a,(CRCV+1)
        ld l,a
        ret

; Feeds A into CRCV. Preserves BC, DE, HL.
crc_mem_feed:
        push hl
        push de
        ld hl,#CRCV
        xor (hl)
        ld e,a
        ld d,#>CRC_TAB_HI
        ld a,(de)
        inc hl
        xor (hl)
        dec hl
        ld (hl+),a
        inc d
        ld a,(de)
        ld (hl),a
        pop de
        pop hl
        ret

; The checksum itself: the standard check value of "123456789".
crc_selftest:
        call crcv_init
        ld hl,#crc_check_text
1$:     ld a,(hl+)
        or a
        jr z,2$
        call crc_mem_feed
        jr 1$
2$:     call crcv_load_hl
        EXPECT_HL 0x29B1, "crc-self-check"
        ret

crc_check_text:
        .asciz "123456789"

; Feeds A into the CRC held in DE (D high). Clobbers A, HL.
        .macro CRC_A
        xor d
        ld l,a
        ld h,#>CRC_TAB_HI
        ld a,(hl)
        xor e
        ld d,a
        inc h
        ld e,(hl)
        .endm

; Feeds A, then F.
        .macro FEED_AF
        push af
        CRC_A
        pop hl
        ld a,l
        CRC_A
        .endm

        .macro HOT_END expected, text
        ld h,d
        ld l,e
        EXPECT_HL expected, text
        .endm

; ---- sweeps with the CRC in DE ----

; For each operand in operand_list (B), for A = 0..255: A,F = A,fin; op a,b; op2; feed A, F.
        .macro SWEEP_BIN op, op2, fin, ?outer, ?inner
        ld hl,#operand_list
outer:  ld b,(hl)
        inc hl
        push hl
        ld c,#0
inner:  ld h,c
        ld l,#fin
        push hl
        pop af
        op a,b
        op2
        FEED_AF
        inc c
        jr nz,inner
        pop hl
        ld a,l
        cp #<operand_list_end
        jr nz,outer
        ld a,h
        cp #>operand_list_end
        jr nz,outer
        .endm

; For A = 0..255: A,F = A,fin; op a,a; feed A, F.
        .macro SWEEP_SELF op, fin, ?inner
        ld c,#0
inner:  ld h,c
        ld l,#fin
        push hl
        pop af
        op a,a
        FEED_AF
        inc c
        jr nz,inner
        .endm

; For each F in list (ended by 0x01), for A = 0..255: A,F = A,F; insn; feed A, F.
        .macro SWEEP_UN insn, list, ?outer, ?inner
        ld hl,#list
outer:  ld b,(hl)
        inc hl
        push hl
        ld c,#0
inner:  ld h,c
        ld l,b
        push hl
        pop af
        insn
        FEED_AF
        inc c
        jr nz,inner
        pop hl
        ld a,(hl)
        cp #0x01
        jr nz,outer
        .endm

chk_add:
        ld de,#0xFFFF
        SWEEP_BIN add, nop, 0xF0
        HOT_END EXP_ADD, "add"
        ret

chk_adc:
        ld de,#0xFFFF
        SWEEP_BIN adc, nop, 0x10
        SWEEP_BIN adc, nop, 0xE0
        HOT_END EXP_ADC, "adc"
        ret

chk_sub:
        ld de,#0xFFFF
        SWEEP_BIN sub, nop, 0xF0
        HOT_END EXP_SUB, "sub"
        ret

chk_sbc:
        ld de,#0xFFFF
        SWEEP_BIN sbc, nop, 0x10
        SWEEP_BIN sbc, nop, 0xE0
        HOT_END EXP_SBC, "sbc"
        ret

chk_and:
        ld de,#0xFFFF
        SWEEP_BIN and, nop, 0xF0
        HOT_END EXP_AND, "and"
        ret

chk_xor:
        ld de,#0xFFFF
        SWEEP_BIN xor, nop, 0xF0
        HOT_END EXP_XOR, "xor"
        ret

chk_or:
        ld de,#0xFFFF
        SWEEP_BIN or, nop, 0xF0
        HOT_END EXP_OR, "or"
        ret

chk_cp:
        ld de,#0xFFFF
        SWEEP_BIN cp, nop, 0xF0
        HOT_END EXP_CP, "cp"
        ret

; add a,a  adc a,a  sub a,a  sbc a,a  and a,a  xor a,a  or a,a  cp a,a
chk_self:
        ld de,#0xFFFF
        .irp op, add,adc,sub,sbc,and,xor,or,cp
        SWEEP_SELF op, 0x10
        SWEEP_SELF op, 0xE0
        .endm
        HOT_END EXP_SELF, "alu-a-with-a"
        ret

chk_daa_after:
        ld de,#0xFFFF
        SWEEP_BIN add, daa, 0x00
        HOT_END EXP_DAA_ADD, "add-then-daa"
        ld de,#0xFFFF
        SWEEP_BIN sub, daa, 0x00
        HOT_END EXP_DAA_SUB, "sub-then-daa"
        ld de,#0xFFFF
        SWEEP_BIN adc, daa, 0x10
        HOT_END EXP_DAA_ADC, "adc-then-daa"
        ld de,#0xFFFF
        SWEEP_BIN sbc, daa, 0x10
        HOT_END EXP_DAA_SBC, "sbc-then-daa"
        ret

chk_misc_a:
        ld de,#0xFFFF
        SWEEP_UN daa, flist_all
        HOT_END EXP_DAA, "daa"
        ld de,#0xFFFF
        SWEEP_UN cpl, flist_all
        HOT_END EXP_CPL, "cpl"
        ld de,#0xFFFF
        SWEEP_UN scf, flist_all
        HOT_END EXP_SCF, "scf"
        ld de,#0xFFFF
        SWEEP_UN ccf, flist_all
        HOT_END EXP_CCF, "ccf"
        ld de,#0xFFFF
        SWEEP_UN ^/inc a/, flist_carry
        HOT_END EXP_INC, "inc-a"
        ld de,#0xFFFF
        SWEEP_UN ^/dec a/, flist_carry
        HOT_END EXP_DEC, "dec-a"
        ret

chk_rot_a:
        ld de,#0xFFFF
        SWEEP_UN rlca, flist_carry
        SWEEP_UN rrca, flist_carry
        SWEEP_UN rla, flist_carry
        SWEEP_UN rra, flist_carry
        HOT_END EXP_ROT_A, "rlca-rrca-rla-rra"
        ret

chk_cb:
        ld de,#0xFFFF
        SWEEP_UN ^/rlc a/, flist_carry
        HOT_END EXP_RLC, "rlc"
        ld de,#0xFFFF
        SWEEP_UN ^/rrc a/, flist_carry
        HOT_END EXP_RRC, "rrc"
        ld de,#0xFFFF
        SWEEP_UN ^/rl a/, flist_carry
        HOT_END EXP_RL, "rl"
        ld de,#0xFFFF
        SWEEP_UN ^/rr a/, flist_carry
        HOT_END EXP_RR, "rr"
        ld de,#0xFFFF
        SWEEP_UN ^/sla a/, flist_carry
        HOT_END EXP_SLA, "sla"
        ld de,#0xFFFF
        SWEEP_UN ^/sra a/, flist_carry
        HOT_END EXP_SRA, "sra"
        ld de,#0xFFFF
        SWEEP_UN ^/swap a/, flist_carry
        HOT_END EXP_SWAP, "swap"
        ld de,#0xFFFF
        SWEEP_UN ^/srl a/, flist_carry
        HOT_END EXP_SRL, "srl"
        ret

chk_bit:
        ld de,#0xFFFF
        .irp n, 0,1,2,3,4,5,6,7
        SWEEP_UN ^/bit n,a/, flist_carry
        .endm
        HOT_END EXP_BIT, "bit"
        ld de,#0xFFFF
        .irp n, 0,1,2,3,4,5,6,7
        SWEEP_UN ^/res n,a/, flist_carry
        .endm
        HOT_END EXP_RES, "res"
        ld de,#0xFFFF
        .irp n, 0,1,2,3,4,5,6,7
        SWEEP_UN ^/set n,a/, flist_carry
        .endm
        HOT_END EXP_SET, "set"
        ret

; ---- sweeps with the CRC in memory ----

; HL = w16_list[A]. Preserves BC, DE.
w16_get:
        ld l,a
        ld h,#0
        add hl,hl
        push de
        ld de,#w16_list
        add hl,de
        pop de
        ld a,(hl+)
        ld h,(hl)
        ld l,a
        ret

; For x in w16_list (D), for y in w16_list (E): HL = x, BC = y, F = fin; ADD HL,BC; feed H, L, F.
        .macro ADDHL_F fin, ?outer, ?inner
        ld d,#0
outer:  ld e,#0
inner:  ld a,e
        call w16_get
        ld b,h
        ld c,l
        ld a,d
        call w16_get
        push hl
        ld hl,#fin
        push hl
        pop af
        pop hl
        add hl,bc
        push af
        ld a,h
        call crc_mem_feed
        ld a,l
        call crc_mem_feed
        pop hl
        ld a,l
        call crc_mem_feed
        inc e
        ld a,e
        cp #W16_COUNT
        jr nz,inner
        inc d
        ld a,d
        cp #W16_COUNT
        jr nz,outer
        .endm

; For x in w16_list: HL = x, F = fin; ADD HL,HL; feed H, L, F.
        .macro ADDHLHL_F fin, ?loop
        ld d,#0
loop:   ld a,d
        call w16_get
        push hl
        ld hl,#fin
        push hl
        pop af
        pop hl
        add hl,hl
        push af
        ld a,h
        call crc_mem_feed
        ld a,l
        call crc_mem_feed
        pop hl
        ld a,l
        call crc_mem_feed
        inc d
        ld a,d
        cp #W16_COUNT
        jr nz,loop
        .endm

; F in 0x70 (N H C set, Z clear) and 0x80 (Z alone): Z must survive, N H C are recomputed.
chk_add_hl:
        call crcv_init
        ADDHL_F 0x70
        ADDHL_F 0x80
        ADDHLHL_F 0x70
        ADDHLHL_F 0x80
        call crcv_load_hl
        EXPECT_HL EXP_ADD_HL, "add-hl-rr"
        ret

; Feeds RES, RES+1, RES+2.
feed_res3:
        ld a,(RES)
        call crc_mem_feed
        ld a,(RES+1)
        call crc_mem_feed
        ld a,(RES+2)
        jp crc_mem_feed

; For SP low byte 0..255 (C) with the given high byte: A,F = 0,F0; SP = hi:lo; ADD SP,e;
; feed SP low, SP high, F. SP points anywhere meanwhile, so nothing is pushed until it is back.
        .macro ADDSP_LOOP e, hi, ?loop
        ld c,#0
loop:   ld hl,#0x00F0
        push hl
        pop af
        ld h,#hi
        ld l,c
        ld sp,hl
        add sp,#e
        ld (RES),sp
        ld sp,#ALU_STACK
        push af
        pop hl
        ld a,l
        ld (RES+2),a
        call feed_res3
        inc c
        jr nz,loop
        .endm

; The same with LD HL,SP+e: feed L, H, F.
        .macro LDHLSP_LOOP e, hi, ?loop
        ld c,#0
loop:   ld hl,#0x00F0
        push hl
        pop af
        ld h,#hi
        ld l,c
        ld sp,hl
        ldhl sp,#e
        ld sp,#ALU_STACK
        push af
        ld a,l
        ld (RES),a
        ld a,h
        ld (RES+1),a
        pop hl
        ld a,l
        ld (RES+2),a
        call feed_res3
        inc c
        jr nz,loop
        .endm

chk_add_sp:
        SAVE_SP
        ld sp,#ALU_STACK
        call crcv_init
        ADD_SP_CASES
        RESTORE_SP
        call crcv_load_hl
        EXPECT_HL EXP_ADD_SP, "add-sp-e"
        ret

chk_ld_hl_sp:
        SAVE_SP
        ld sp,#ALU_STACK
        call crcv_init
        LD_HL_SP_CASES
        RESTORE_SP
        call crcv_load_hl
        EXPECT_HL EXP_LD_HL_SP, "ld-hl-sp-e"
        ret

; SP = hi:C; HL = x; F = Z; ADD HL,SP; feed H, L, F.
        .macro ADDHLSP hi, x
        ld hl,#0x0080
        push hl
        pop af
        ld h,#hi
        ld l,c
        ld sp,hl
        ld hl,#x
        add hl,sp
        ld sp,#ALU_STACK
        push af
        ld a,h
        call crc_mem_feed
        ld a,l
        call crc_mem_feed
        pop hl
        ld a,l
        call crc_mem_feed
        .endm

; SP = hi:C; F = fin; op (INC SP or DEC SP); feed SP low, SP high, F.
        .macro SPSTEP hi, fin, op
        ld hl,#fin
        push hl
        pop af
        ld h,#hi
        ld l,c
        ld sp,hl
        op
        ld (RES),sp
        ld sp,#ALU_STACK
        push af
        pop hl
        ld a,l
        ld (RES+2),a
        call feed_res3
        .endm

        .macro SPMISC_LOOP hi, ?loop
        ld c,#0
loop:   ADDHLSP hi, 0x0001
        ADDHLSP hi, 0x0FFF
        ADDHLSP hi, 0xF0F1
        ADDHLSP hi, 0x8000
        SPSTEP hi, 0x00F0, ^/inc sp/
        SPSTEP hi, 0x0000, ^/dec sp/
        inc c
        jp nz,loop
        .endm

chk_sp_misc:
        SAVE_SP
        ld sp,#ALU_STACK
        call crcv_init
        SP_MISC_CASES
        RESTORE_SP
        call crcv_load_hl
        EXPECT_HL EXP_SP_MISC, "add-hl-sp-inc-sp-dec-sp"
        ret

; For v = 0..255: POP AF from (~v, v); feed (Z seen by JR NZ) | (C seen by JR NC) << 1, A, and F
; as PUSH AF stores it.
chk_push_af:
        call crcv_init
        ld c,#0
1$:     ld a,c
        cpl
        ld b,a
        push bc
        pop af
        ld d,#0
        jr nz,2$
        set 0,d
2$:     jr nc,3$
        set 1,d
3$:     push af
        pop hl
        ld a,d
        call crc_mem_feed
        ld a,h
        call crc_mem_feed
        ld a,l
        call crc_mem_feed
        inc c
        jr nz,1$
        call crcv_load_hl
        EXPECT_HL EXP_PUSH_AF, "push-pop-af"
        ret

; ---- every register form, from each template ----

; Loads the registers from TPL and stores M at the template's HL. Runs with SP = LR_SP.
load_regs:
        ld a,(TPL+6)
        ld l,a
        ld a,(TPL+7)
        ld h,a
        ld a,(TPL+8)
        ld (hl),a
        ld sp,#TPL
        pop af
        pop bc
        pop de
        pop hl
        ld sp,#LR_SP
        ret

; Feeds F A C B E D L H and the byte at the template's HL.
crc_regs:
        push hl
        push de
        push bc
        push af
        ldhl sp,#0
        ld b,#8
1$:     ld a,(hl+)
        call crc_mem_feed
        dec b
        jr nz,1$
        ld a,(TPL+6)
        ld l,a
        ld a,(TPL+7)
        ld h,a
        ld a,(hl)
        call crc_mem_feed
        add sp,#8
        ret

; Runs the block once per template, with SP = ALU_STACK at each call.
        .macro RUN_TEMPLATES block
        tpl_offset = 0
        .rept TEMPLATE_COUNT
        ld hl,#(templates+tpl_offset)
        ld de,#TPL
        ld bc,#9
        call memcpy_small
        call block
        tpl_offset = tpl_offset + 9
        .endm
        .endm

chk_decode:
        SAVE_SP
        ld sp,#ALU_STACK
        call crcv_init
        RUN_TEMPLATES decode_main_block
        call crcv_load_hl
        ld a,l
        ld (RES),a
        ld a,h
        ld (RES+1),a
        call crcv_init
        RUN_TEMPLATES decode_cb_block
        RESTORE_SP
        ld a,(RES)
        ld l,a
        ld a,(RES+1)
        ld h,a
        EXPECT_HL EXP_DECODE, "register-forms"
        call crcv_load_hl
        EXPECT_HL EXP_DECODE_CB, "cb-register-forms"
        ret
