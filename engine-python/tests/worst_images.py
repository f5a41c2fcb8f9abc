"""Worst-case image files written byte by byte, fast enough to make in a test:
grey JPEGs (one component, or three or four full-size ones) whose every block
is flat (one-bit Huffman codes, so the entropy-coded data is zero bytes),
baseline or progressive with any number of scans, or sequential with a scan
per component again and again; black grey PNGs one pixel wide and any number
of rows tall, and black grey PNGs whose image data goes on after the last
row or begins with empty deflate blocks."""
import math
import struct
import zlib


def _segment(marker, payload):
    return b"\xff" + bytes([marker]) + struct.pack(">H", len(payload) + 2) + payload


def _one_code_table(table_class):
    """A Huffman table of one symbol, 0, coded by the single bit 0."""
    return _segment(0xC4, bytes([table_class << 4]) + bytes([1] + [0] * 15) + b"\x00")


def _scan(spectral_start, spectral_end, block_bits, components=1, first=1):
    """One scan of `components` components from the `first` on, interleaved,
    each block coded by zero bits (DC difference 0; end of band),
    `block_bits` bits of each component's blocks in all, padded with ones to
    a whole byte."""
    selectors = b"".join(bytes([index, 0x00]) for index in range(first, first + components))
    header = _segment(0xDA, bytes([components]) + selectors + bytes([spectral_start, spectral_end, 0]))
    bit_count = block_bits * components
    data = bytes(bit_count // 8)
    if bit_count % 8:
        data += bytes([(1 << (8 - bit_count % 8)) - 1])
    return header + data


def _jpeg_head(width, height, components, frame_marker):
    frame = struct.pack(">BHHB", 8, height, width, components)
    frame += b"".join(bytes([index, 0x11, 0x00]) for index in range(1, components + 1))
    return (b"\xff\xd8" + _segment(0xDB, b"\x00" + bytes([1] * 64)) + _segment(frame_marker, frame) +
            _one_code_table(0) + _one_code_table(1))


def grey_jpeg(width, height, scans=None, components=1):
    """A flat grey JPEG of `components` full-size components (1: grey, 3:
    YCbCr 4:4:4, 4: CMYK): baseline when `scans` is None, else progressive
    with an interleaved DC scan and `scans` - 1 scans of the first
    component's AC band after it."""
    blocks = math.ceil(width / 8) * math.ceil(height / 8)
    head = _jpeg_head(width, height, components, 0xC0 if scans is None else 0xC2)
    if scans is None:
        body = _scan(0, 63, 2 * blocks, components)
    else:
        body = _scan(0, 0, blocks, components) + b"".join(_scan(1, 63, blocks) for _ in range(scans - 1))
    return head + body + b"\xff\xd9"


def sequential_scans_jpeg(width, height, scans):
    """A flat grey sequential (baseline) JPEG of three full-size components
    and `scans` scans of one component each, the components in turn: every
    scan codes all of its component's blocks again."""
    blocks = math.ceil(width / 8) * math.ceil(height / 8)
    body = b"".join(_scan(0, 63, 2 * blocks, first=1 + index % 3) for index in range(scans))
    return _jpeg_head(width, height, 3, 0xC0) + body + b"\xff\xd9"


def _chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def _deflate(data, final):
    compressor = zlib.compressobj(9, zlib.DEFLATED, -15)
    return compressor.compress(data) + compressor.flush(zlib.Z_FINISH if final else zlib.Z_FULL_FLUSH)


def _grey_png(width, height, stream):
    header = struct.pack(">IIBBBBB", width, height, 8, 0, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + _chunk(b"IHDR", header) + _chunk(b"IDAT", stream) + _chunk(b"IEND", b"")


def surplus_png(side, surplus_mib):
    """A black grey PNG of `side` x `side` pixels whose zlib stream goes on
    after the last row with `surplus_mib` MiB of zeros (a byte-aligned
    deflate piece of one MiB repeated) before it ends."""
    rows = bytes((side + 1) * side)
    piece = bytes(1 << 20)
    checksum = zlib.adler32(rows)
    for _ in range(surplus_mib):
        checksum = zlib.adler32(piece, checksum)
    stream = (b"\x78\xda" + _deflate(rows, False) + _deflate(piece, False) * surplus_mib + _deflate(b"", True) +
              struct.pack(">I", checksum))
    return _grey_png(side, side, stream)


def empty_blocks_png(side, empty_mib):
    """A black grey PNG of `side` x `side` pixels whose zlib stream begins
    with `empty_mib` MiB of empty deflate blocks (fixed codes, four blocks in
    five bytes), which inflate to nothing."""
    empty = b"\x02\x08\x20\x80\x00" * ((empty_mib << 20) // 5)
    rows = bytes((side + 1) * side)
    stream = b"\x78\xda" + empty + _deflate(rows, True) + struct.pack(">I", zlib.adler32(rows))
    return _grey_png(side, side, stream)


def tall_grey_png(height):
    """An 8-bit grey PNG of 1 x `height` black pixels. Its zlib stream repeats
    one byte-aligned deflate piece of a million rows (each piece compressed
    afresh gives the same bytes), so making it costs one piece."""
    piece_rows = 1 << 20
    piece = bytes(2 * piece_rows)  # filter byte 0, sample 0
    whole_pieces, rest = divmod(height, piece_rows)
    checksum = 1
    for _ in range(whole_pieces):
        checksum = zlib.adler32(piece, checksum)
    checksum = zlib.adler32(bytes(2 * rest), checksum)
    stream = (b"\x78\xda" + _deflate(piece, False) * whole_pieces + _deflate(bytes(2 * rest), True) +
              struct.pack(">I", checksum))
    return _grey_png(1, height, stream)
