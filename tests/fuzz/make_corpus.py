#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets into tests/fuzz/corpus/<target>/.

Software files and packages come from the tools of a plain build (xbimake, vqpkg; pass the build
directory, default build/), language texts from res/lang, bitmaps are small ones written here, and
the phone's answers are the byte sequences the protocols fix, in the script format of
tests/fuzz/phone_line.h (a choice byte first where the target takes one).
"""
import pathlib
import struct
import subprocess
import sys
import tempfile

top = pathlib.Path(__file__).resolve().parents[2]
build = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else top / "build")
corpus = top / "tests/fuzz/corpus"


def put(target, name, data):
    d = corpus / target
    d.mkdir(parents=True, exist_ok=True)
    (d / name).write_bytes(bytes(data))


def script(*answers):
    out = bytearray()
    for a in answers:
        out += bytes([len(a)]) + bytes(a)
    return out


def xor(data):
    v = 0
    for b in data:
        v ^= b
    return v


def flash_block(address, data):
    b = bytes([address >> 16 & 0xFF, address >> 8 & 0xFF, address & 0xFF, len(data)]) + bytes(data)
    return b + bytes([xor(b)])


def cmd_block(msg, params=b""):
    return flash_block(0xFFFFFF, bytes([msg]) + bytes(params))


def bfb_frame(kind, payload):
    return bytes([kind, len(payload), kind ^ len(payload)]) + bytes(payload)


def with_check(payload):
    return bytes(payload) + bytes([xor(payload)])


# ---- software files and packages -----------------------------------------------------------
def software_files(tmp):
    files = {}
    for name, extra in [("plain", ""),
                        ("hash_and_signature",
                         "\n[hash_area]\npresent = 1\n\n[signature]\nkey_id = 0x5A4D0001\n"
                         f"private_key = {top}/res/keys/dev/signing-key.pem\n")]:
        desc = tmp / f"{name}.desc"
        desc.write_text(
            "[header]\nformat_version = 95\nlibrary_version = 230\nproject_name = VQ20\n"
            "product_type = VQ20\nsvn = 0x22\ncompile = 15.06.05 12:00:00\nsecond = 16.06.05 08:30:00\n"
            "flash_code_request = 1\nproject_class = 3\nsw_type = 0\nsoftware_size = 192\n"
            "erase = 0x200000, 0x20FFFF\n\n[data]\nload_address = 0x200000\nimage_pattern = 192\n" + extra)
        out = tmp / f"{name}.xbi"
        subprocess.run([build / "tools/xbimake/xbimake", desc, out], check=True)
        files[name] = out
    return files


def packages(tmp, xbis):
    program = tmp / "program"
    program.write_bytes(b"\x7fELF tiny program in front of the package\n")
    for name, xbi in xbis.items():
        out = tmp / f"{name}.pkg"
        subprocess.run([build / "tools/vqpkg/vqpkg", "build", "--updater", program, "--xbi", xbi,
                        "--keys", top / "res/keys/dev", "--timestamp", "1134000000", "--out", out],
                       check=True, stdout=subprocess.DEVNULL)
        put("package", name, out.read_bytes())


# ---- the phone's answers -------------------------------------------------------------------
IDENTITY = b"AT+CGSN;I9\r\r\n351234567890123\r\n\r\nZelmora\r\nVQ20\r\n\r\nOK\r\n"


def at_probe():
    put("at_probe", "found", script(b"", IDENTITY))
    put("at_probe", "error_then_found",
        script(b"", b"AT+CGSN;I9\r\r\nERROR\r\n", b"AT^KQWE=2\r\r\nOK\r\n", IDENTITY))
    put("at_probe", "other_model", script(b"", IDENTITY.replace(b"VQ20", b"VQ30")))


def bfb():
    ok = b"at^kqwe=1\r\r\nOK\r\n"
    ping = bfb_frame(0x02, [0x14, 0xAA])
    voltage = bfb_frame(0x0E, [0x02, 0x3C, 0x0F])  # 3900 mV
    put("bfb", "mode", bytes([0]) + script(b"", ok))
    put("bfb", "ping", bytes([1]) + script(b"", ping))
    put("bfb", "voltage", bytes([2]) + script(b"", voltage))
    put("bfb", "svn", bytes([3]) + script(b"", bfb_frame(0x0E, [0x03, 0x22])))
    put("bfb", "product", bytes([4]) + script(b"", bfb_frame(0x0E, b"\x07VQ20\0\0\0")))
    put("bfb", "put_count", bytes([7]) + script(b"", bfb_frame(0x0E, b"\x21\x05\0\0\0sw01")))
    record = [0xFF] * 64
    read = [bfb_frame(0x14, with_check([0x15, 0x40, 0x00, 0xFF]))]
    for offset in range(0, 64, 20):
        n = min(20, 64 - offset)
        read.append(bfb_frame(0x14, with_check([0x14] + record[offset:offset + n])))
    put("bfb", "read_block", bytes([8]) + script(b"", *read))
    write = [bfb_frame(0x14, with_check([code])) for code in (0x11, 0x12, 0x12, 0x12, 0x12, 0x13)]
    put("bfb", "write_block", bytes([9]) + script(b"", *write))
    put("bfb", "precheck", bytes([14]) + script(b"", ok, ping, voltage, *read, *write,
                                               bfb_frame(0x0E, [0x20])))
    put("bfb", "test_new_software", bytes([15]) + script(b"", ping, bfb_frame(0x0E, [0x04])))


def flashlink():
    ack = b"\x06"
    put("flashlink", "flash_size", bytes([0]) + script(b"", ack + cmd_block(0x22, b"\x00\x00\x40\x00")))
    put("flashlink", "flash_code", bytes([1]) + script(b"", ack + cmd_block(0x33, b"\x01\x02")))
    put("flashlink", "busy_then_ack", bytes([2]) + script(b"", b"\x9b" + ack))
    put("flashlink", "end_with_status", bytes([3]) + script(b"", ack + cmd_block(0x00, b"\x00\x00")))
    put("flashlink", "end_with_error", bytes([3]) + script(b"", ack + cmd_block(0x18, b"\x01\x02\x03\x04")))
    put("flashlink", "loader_ready", bytes([4]) + script(b"\xff" + cmd_block(0x31, b"\x01")[1:]))
    put("flashlink", "erase_new_concept",
        bytes([6]) + script(b"", ack + cmd_block(0x5A, b"\x10\x00") + cmd_block(0x5B, b"\x00")))
    put("flashlink", "erase_areas",
        bytes([7]) + script(b"", ack + cmd_block(0x54, b"\x00\x10\x00\x1f"), ack + cmd_block(0x54, b"\x00\x20\x00\x20"),
                            ack + cmd_block(0x56), ack + cmd_block(0x56)))
    put("flashlink", "signature",
        bytes([8]) + script(b"", ack + cmd_block(0x61, b"\x01\x00\x00\x00\x07"), ack, ack, ack,
                            ack + cmd_block(0x61, b"\x02"), ack, ack, ack + cmd_block(0x61, b"\x03"), ack))
    put("flashlink", "image", bytes([9]) + script(b"", ack, b"\x15", ack))
    put("flashlink", "nak_and_noise", bytes([11]) + script(b"\x15\x42\xa5"))


# ---- texts, profile, bitmaps ---------------------------------------------------------------
def language():
    # (code page choice, resource): index into the target's table of code pages
    for name, choice in [("English", 5), ("ChineseS", 1), ("Arabic", 9), ("Thai", 0), ("Russian", 4)]:
        put("language", name, bytes([choice]) + (top / f"res/lang/{name}.txt").read_bytes())


def profile():
    put("profile", "addifast.ini",
        b"; serial cards\r\n[Com1]\r\nComPortType = 2\r\n\r\n[COM12]\r\ncomporttype='1'\r\n[Com3]\nComPortType\n")


def bitmap_header(width, height, bits, compression=0, image_size=0, used=0):
    return struct.pack("<IiiHHIIiiII", 40, width, height, 1, bits, compression, image_size, 0, 0, used, 0)


def dib():
    table16 = b"".join(bytes([i * 16, 255 - i * 16, i * 7 % 256, 0]) for i in range(16))
    table256 = b"".join(bytes([i, 255 - i, i * 3 % 256, 0]) for i in range(256))
    packed8 = bitmap_header(4, 2, 8) + table256 + bytes([1, 2, 3, 4, 5, 5, 5, 5])
    put("dib", "packed8", b"\x00" + packed8)
    put("dib", "packed4", b"\x00" + bitmap_header(5, 3, 4) + table16 + bytes([0x12, 0x34, 0x50, 0] * 3))
    put("dib", "packed1", b"\x00" + bitmap_header(9, 2, 1) + bytes([0, 0, 0, 0, 255, 255, 255, 0]) +
        bytes([0xAA, 0x80, 0, 0, 0x55, 0, 0, 0]))
    put("dib", "packed24", b"\x00" + bitmap_header(2, 2, 24) + bytes(range(16)))
    rle8 = bytes([3, 5, 0, 3, 1, 2, 3, 0, 0, 0, 2, 1, 1, 4, 6, 0, 1])
    put("dib", "rle8", b"\x00" + bitmap_header(6, 3, 8, 1, len(rle8)) + table256 + rle8)
    rle4 = bytes([4, 0x12, 0, 3, 0x45, 0x60, 0, 0, 2, 0x77, 0, 1])
    put("dib", "rle4", b"\x00" + bitmap_header(7, 2, 4, 2, len(rle4)) + table16 + rle4)
    put("dib", "file8", b"\x01" + b"BM" + struct.pack("<IHHI", 14 + len(packed8), 0, 0, 14 + 40 + 1024) + packed8)
    put("dib", "runs", b"\x02" + bytes([6, 3]) + rle8)


def main():
    with tempfile.TemporaryDirectory() as t:
        tmp = pathlib.Path(t)
        xbis = software_files(tmp)
        for name, path in xbis.items():
            put("xbi", name, path.read_bytes())
        packages(tmp, xbis)
    at_probe()
    bfb()
    flashlink()
    language()
    profile()
    dib()


main()
