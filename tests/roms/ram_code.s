; Code run from RAM: routines copied to work RAM, to work RAM and executed through its echo
; (E000-FDFF), and to high RAM, then called: straight-line code, JR and JP loops, calls from RAM
; into RAM and into ROM, conditional JP/CALL/RET, the load/store forms LD (HL+),A, LD A,(HL-),
; LDH, LD (C),A, LD A,(C), LD (nn),A, LD A,(nn); code changed after it ran (and code that patches
; itself just ahead of execution); echo RAM reads and writes; and the standard OAM-DMA routine run
; from FF80 (A = 0 and Z set on return, and OAM holding page C0 afterwards: the LCD is off, so OAM
; is readable, and the routine's own wait outlasts the transfer).
;
; Blocks are assembled in ROM and copied; absolute targets inside a block are written as
; base + (label - block start), so the same bytes run only at their intended address.

        .include "gb.inc"

RES     = TEST_RAM + 0x00       ; registers after a block: A B C D E H L F
BUF     = TEST_RAM + 0x400      ; C600: data area of the opcode block
ECHO    = 0x2000                ; echo address = work RAM address + ECHO

RAM_A   = RAM_CODE + 0x000      ; D000: straight-line code and loops
RAM_P1  = RAM_CODE + 0x100      ; D100: position-independent block, copied through echo
RAM_P2  = RAM_CODE + 0x200      ; D200: the same, executed through echo
RAM_SMC = RAM_CODE + 0x300      ; D300: code changed between runs
RAM_SM2 = RAM_CODE + 0x380      ; D380: code that patches itself
RAM_OPS = RAM_CODE + 0x400      ; D400: opcode block, work RAM
RAM_OPE = RAM_CODE + 0x600      ; D600: opcode block, run at F600 (echo)
HRAM_OPS = 0xFF90               ; opcode block in high RAM
HRAM_P  = 0xFFA0                ; position-independent block in high RAM
HRAM_DMA = 0xFF80

        .area _CODE

test_name::
        .asciz "ram_code"

test_main::
        call t_straight_and_loops
        call t_echo_data
        call t_pic_echo_copy
        call t_pic_echo_run
        call t_pic_hram
        call t_ops_wram
        call t_ops_echo
        call t_ops_hram
        call t_changed_code
        call t_self_patch
        call t_oam_dma
        ret

; Stores A B C D E H L F at RES. Clobbers HL.
save_regs:
        push af
        ld (RES+0),a
        ld a,b
        ld (RES+1),a
        ld a,c
        ld (RES+2),a
        ld a,d
        ld (RES+3),a
        ld a,e
        ld (RES+4),a
        ld a,h
        ld (RES+5),a
        ld a,l
        ld (RES+6),a
        pop af
        push af
        pop hl
        ld a,l
        ld (RES+7),a
        ret

; Calls HL after clearing the registers, then saves them.
run_block:
        xor a
        ld b,a
        ld c,a
        ld d,a
        ld e,a
        call jp_hl
        jp save_regs

; Copies [start, end) to DE.
        .macro COPY start, end, dest
        ld hl,#start
        ld de,#dest
        ld bc,#(end - start)
        call memcpy_small
        .endm

; Prints where a group of checks ran when any of them failed.
        .macro WHERE_BEGIN
        ld a,(fail_count)
        ld (TEST_PAGE),a
        .endm

        .macro WHERE_END text, ?ok
        ld a,(TEST_PAGE)
        ld b,a
        ld a,(fail_count)
        cp b
        jr z,ok
        call print_inline
        .asciz text
ok:
        .endm

rom_helper:
        ld l,#0x88
        ret

; ---- straight-line code, a JR loop, a JP loop, a RAM-to-RAM call, a RAM-to-ROM call ----
blk_a:
        ld a,#0x12
        add a,#0x34
        ld b,a
        ld c,#10
        xor a
1$:     add a,c
        dec c
        jr nz,1$
        ld d,a
        ld e,#5
        xor a
2$:     inc a
        inc a
        dec e
        jp nz,(RAM_A + 2$ - blk_a)
        ld e,a
        call (RAM_A + blk_a_sub - blk_a)
        call rom_helper
        ret
blk_a_sub:
        ld h,#0x77
        ret
blk_a_end:

t_straight_and_loops:
        COPY blk_a, blk_a_end, RAM_A
        ld hl,#RAM_A
        call run_block
        EXPECT_MEM RES+0, 0x0A, "wram-a"
        EXPECT_MEM RES+1, 0x46, "wram-straight-line"
        EXPECT_MEM RES+2, 0x00, "wram-jr-loop-count"
        EXPECT_MEM RES+3, 0x37, "wram-jr-loop-sum"
        EXPECT_MEM RES+4, 0x0A, "wram-jp-loop"
        EXPECT_MEM RES+5, 0x77, "wram-call-into-ram"
        EXPECT_MEM RES+6, 0x88, "wram-call-into-rom"
        ret

; ---- echo RAM mirrors C000-DDFF ----
t_echo_data:
        ld a,#0x5A
        ld (0xE500),a
        EXPECT_MEM 0xC500, 0x5A, "echo-write-e500"
        ld a,#0xA5
        ld (0xDDFF),a
        EXPECT_MEM 0xFDFF, 0xA5, "echo-read-fdff"
        ld a,#0x3C
        ld (0xFDFF),a
        EXPECT_MEM 0xDDFF, 0x3C, "echo-write-fdff"
        ret

; ---- a position-independent block: B = 16 after a JR loop, C = B swapped ----
blk_pic:
        ld b,#0
        ld c,#8
1$:     inc b
        inc b
        dec c
        jr nz,1$
        ld a,b
        swap a
        ld c,a
        ret
blk_pic_end:

check_pic:
        EXPECT_MEM RES+1, 0x10, "pic-loop"
        EXPECT_MEM RES+2, 0x01, "pic-swap"
        ret

; Written through the echo area, run from work RAM.
t_pic_echo_copy:
        COPY blk_pic, blk_pic_end, (RAM_P1+ECHO)
        ld hl,#RAM_P1
        call run_block
        WHERE_BEGIN
        call check_pic
        WHERE_END ^/"  (copied through echo, run at D100)\n"/
        ret

; Written to work RAM, run through the echo area.
t_pic_echo_run:
        COPY blk_pic, blk_pic_end, RAM_P2
        ld hl,#(RAM_P2 + ECHO)
        call run_block
        WHERE_BEGIN
        call check_pic
        WHERE_END ^/"  (run at F200 through echo)\n"/
        ret

t_pic_hram:
        COPY blk_pic, blk_pic_end, HRAM_P
        ld hl,#HRAM_P
        call run_block
        WHERE_BEGIN
        call check_pic
        WHERE_END ^/"  (run at FFA0)\n"/
        ret

; ---- the opcode block, assembled once per run address ----
; Results: BUF = 10 11 12 13 .. .. .. .. F5, BUF+15 = 0 (set to EE only by a wrong branch),
; FFF0 = F5, FFF1 = 3C; A = F6, B = 3C, C = F6, D = 14, E = 77, HL = BUF+1, F = Z N (0xC0).
        .macro OPS_BLOCK start, end, base, ?loop, ?bad, ?inc_d, ?ret_cc
start:
        ld hl,#BUF
        ld a,#0x10
        ld b,#4
loop:   ld (hl+),a
        inc a
        dec b
        jp nz,(base + loop - start)
        dec hl
        ld a,(hl-)
        ld d,a
        ld a,(hl-)
        ld e,a
        xor a
        or #0x5A
        and #0x0F
        xor #0xFF
        cp #0xF5
        jp nz,(base + bad - start)
        cp #0xF6
        jp nc,(base + bad - start)
        call c,(base + inc_d - start)
        call z,(base + bad - start)
        ldh (0xF0),a
        ld c,#0xF1
        ld a,#0x3C
        ldh (c),a
        ldh a,(0xF0)
        ld (BUF+8),a
        ldh a,(c)
        ld b,a
        ld a,(BUF+8)
        inc a
        ld c,a
        call (base + ret_cc - start)
        ret
bad:    ld a,#0xEE
        ld (BUF+15),a
        ret
inc_d:  inc d
        ret
ret_cc: cp #0xF6
        ret nz
        ld e,#0x77
        ret z
        ld e,#0
        ret
end:
        .endm

        OPS_BLOCK blk_ops_w, blk_ops_w_end, RAM_OPS
        OPS_BLOCK blk_ops_e, blk_ops_e_end, (RAM_OPE+ECHO)
        OPS_BLOCK blk_ops_h, blk_ops_h_end, HRAM_OPS

clear_buf:
        ld hl,#BUF
        ld b,#16
        xor a
1$:     ld (hl+),a
        dec b
        jr nz,1$
        ldh (0xF0),a
        ldh (0xF1),a
        ret

check_ops:
        EXPECT_MEM BUF+0, 0x10, "ops-ld-hl-inc-0"
        EXPECT_MEM BUF+1, 0x11, "ops-ld-hl-inc-1"
        EXPECT_MEM BUF+2, 0x12, "ops-ld-hl-inc-2"
        EXPECT_MEM BUF+3, 0x13, "ops-ld-hl-inc-3"
        EXPECT_MEM BUF+4, 0x00, "ops-jp-loop-stops"
        EXPECT_MEM BUF+8, 0xF5, "ops-ld-nn-a"
        EXPECT_MEM BUF+15, 0x00, "ops-no-wrong-branch"
        EXPECT_MEM 0xFFF0, 0xF5, "ops-ldh-n-a"
        EXPECT_MEM 0xFFF1, 0x3C, "ops-ldh-c-a"
        EXPECT_MEM RES+0, 0xF6, "ops-a"
        EXPECT_MEM RES+1, 0x3C, "ops-ldh-a-c"
        EXPECT_MEM RES+2, 0xF6, "ops-ld-a-nn"
        EXPECT_MEM RES+3, 0x14, "ops-ld-a-hl-dec-and-call-c"
        EXPECT_MEM RES+4, 0x77, "ops-ret-nz-ret-z"
        EXPECT_MEM RES+5, >(BUF+1), "ops-hl-high"
        EXPECT_MEM RES+6, <(BUF+1), "ops-hl-low"
        EXPECT_MEM RES+7, 0xC0, "ops-flags"
        ret

t_ops_wram:
        COPY blk_ops_w, blk_ops_w_end, RAM_OPS
        call clear_buf
        ld hl,#RAM_OPS
        call run_block
        WHERE_BEGIN
        call check_ops
        WHERE_END ^/"  (opcode block at D400)\n"/
        ret

t_ops_echo:
        COPY blk_ops_e, blk_ops_e_end, RAM_OPE
        call clear_buf
        ld hl,#(RAM_OPE+ECHO)
        call run_block
        WHERE_BEGIN
        call check_ops
        WHERE_END ^/"  (opcode block at F600 through echo)\n"/
        ret

t_ops_hram:
        COPY blk_ops_h, blk_ops_h_end, HRAM_OPS
        call clear_buf
        ld hl,#HRAM_OPS
        call run_block
        WHERE_BEGIN
        call check_ops
        WHERE_END ^/"  (opcode block at FF90)\n"/
        ret

; ---- code changed after it ran: each call must run the bytes as they are now ----
t_changed_code:
        ld hl,#RAM_SMC
        ld a,#0x3E              ; LD A,0x11 ; RET
        ld (hl+),a
        ld a,#0x11
        ld (hl+),a
        ld a,#0xC9
        ld (hl),a
        ld a,#0x99
        call RAM_SMC
        EXPECT_A 0x11, "changed-code-first-run"
        ld a,#0x22              ; operand changed
        ld (RAM_SMC+1),a
        ld a,#0x99
        call RAM_SMC
        EXPECT_A 0x22, "changed-code-new-operand"
        ld a,#0x06              ; opcode changed: LD B,0x22
        ld (RAM_SMC),a
        ld b,#0
        ld a,#0x99
        call RAM_SMC
        EXPECT_A 0x99, "changed-code-new-opcode-keeps-a"
        EXPECT_R b, 0x22, "changed-code-new-opcode"
        ret

; A block that writes INC A over its own NOP two instructions ahead.
blk_sm2:
        ld a,#0x3C
        ld (RAM_SM2 + 1$ - blk_sm2),a
        xor a
1$:     nop
        ret
blk_sm2_end:

t_self_patch:
        COPY blk_sm2, blk_sm2_end, RAM_SM2
        ld a,#0x99
        call RAM_SM2
        EXPECT_A 0x01, "self-patched-code-runs-new-byte"
        ret

; ---- the standard OAM-DMA routine in high RAM ----
dma_routine:
        .db 0x3E, 0xC0, 0xE0, 0x46, 0x3E, 0x28, 0x3D, 0x20, 0xFD, 0xC9
dma_routine_end:

t_oam_dma:
        ; page C0: C000 is the verdict byte (still 0), C001-C09F get i ^ 0x5A
        ld hl,#0xC001
        ld b,#1
1$:     ld a,b
        xor #0x5A
        ld (hl+),a
        inc b
        ld a,b
        cp #0xA0
        jr nz,1$
        ; OAM: all 0xFF beforehand
        ld hl,#0xFE00
        ld b,#0xA0
        ld a,#0xFF
2$:     ld (hl+),a
        dec b
        jr nz,2$
        COPY dma_routine, dma_routine_end, HRAM_DMA
        scf
        call HRAM_DMA
        EXPECT_A 0x00, "dma-routine-returns-a-0"
        EXPECT_F 0xD0, "dma-routine-flags-z-n-c"
        ; count OAM bytes that differ from page C0
        ld hl,#0xFE00
        ld de,#0xC000
        ld c,#0
3$:     ld a,(de)
        cp (hl)
        jr z,4$
        inc c
4$:     inc hl
        inc e
        ld a,e
        cp #0xA0
        jr nz,3$
        EXPECT_R c, 0, "oam-dma-differing-bytes"
        ret
