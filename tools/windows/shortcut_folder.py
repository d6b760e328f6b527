#!/usr/bin/env python3
"""Prints the working folder ("Start in") that a Windows shortcut (.lnk) names.

    shortcut_folder.py SHORTCUT.lnk

Reads the Shell Link Binary File Format: the header's link flags, past the optional ID list and
link info, to the string data, whose working-folder string is present when HasWorkingDir is set.
"""
import struct
import sys

HAS_LINK_TARGET_ID_LIST = 0x1
HAS_LINK_INFO = 0x2
HAS_NAME = 0x4
HAS_RELATIVE_PATH = 0x8
HAS_WORKING_DIR = 0x10
IS_UNICODE = 0x80


def main():
    data = open(sys.argv[1], "rb").read()
    if len(data) < 76 or struct.unpack_from("<I", data, 0)[0] != 0x4C:
        sys.exit("not a shortcut")
    flags = struct.unpack_from("<I", data, 20)[0]
    position = 76
    if flags & HAS_LINK_TARGET_ID_LIST:
        position += 2 + struct.unpack_from("<H", data, position)[0]
    if flags & HAS_LINK_INFO:
        position += struct.unpack_from("<I", data, position)[0]
    unit = 2 if flags & IS_UNICODE else 1
    for flag in (HAS_NAME, HAS_RELATIVE_PATH, HAS_WORKING_DIR):
        if not flags & flag:
            if flag == HAS_WORKING_DIR:
                sys.exit("the shortcut names no working folder")
            continue
        count = struct.unpack_from("<H", data, position)[0]
        text = data[position + 2:position + 2 + count * unit]
        position += 2 + count * unit
        if flag == HAS_WORKING_DIR:
            # Wine counts the terminating NUL in, Windows does not.
            print(text.decode("utf-16-le" if unit == 2 else "latin-1").rstrip("\0"))


if __name__ == "__main__":
    main()
