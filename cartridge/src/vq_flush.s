; The VBlank side of the video-memory queue (vram.c fills it): applies every committed record,
; across or down the tile map, then empties the queue.
        .module vq_flush
        .globl _vq_buf, _vq_len, _vq_ready

        .area _CODE
_vq_flush::
        ld a,(_vq_ready)
        or a
        ret z
        ld hl,#_vq_buf
next:   ld a,(hl+)
        ld e,a
        ld a,(hl+)
        ld d,a
        or a
        jr z,done
        ld a,(hl+)
        ld b,a
        ld a,(hl+)
        dec a
        jr nz,down
across: ld a,(hl+)
        ld (de),a
        inc de
        dec b
        jr nz,across
        jr next
down:   ld a,(hl+)
        ld (de),a
        ld a,e
        add a,#32
        ld e,a
        jr nc,1$
        inc d
1$:     dec b
        jr nz,down
        jr next
done:   xor a
        ld (_vq_len),a
        ld (_vq_ready),a
        ret
