#!/usr/bin/env python3
"""Finds the welcome screen's "Setup" button in a screenshot of the window.

On a fresh PC the welcome screen shows its title bar, the greeting and, centred below it, the
one "Setup" pill, which alone shares the title bar's primary colour. Prints the button's centre
as "X Y" (window coordinates), or fails when there is no such button.

    setup_button.py SCREENSHOT.png
"""
import subprocess
import sys

PRIMARY = (0x36, 0x61, 0x8E)


def read_ppm(path):
    data = subprocess.run(["convert", path, "ppm:-"], check=True, capture_output=True).stdout
    fields = []
    position = 0
    while len(fields) < 4:
        while data[position:position + 1].isspace():
            position += 1
        if data[position:position + 1] == b"#":  # a comment (the window's name) to the line end
            position = data.index(b"\n", position)
            continue
        start = position
        while not data[position:position + 1].isspace():
            position += 1
        fields.append(data[start:position])
    width, height = int(fields[1]), int(fields[2])
    return width, height, data[position + 1:]


def main():
    width, height, pixels = read_ppm(sys.argv[1])

    def is_primary(x, y):
        offset = 3 * (y * width + x)
        return all(abs(pixels[offset + i] - PRIMARY[i]) <= 6 for i in range(3))

    centre = width // 2
    y = 0
    while y < height and is_primary(centre, y):  # the title bar
        y += 1
    while y < height and not is_primary(centre, y):  # the greeting
        y += 1
    top = y
    while y < height and is_primary(centre, y):
        y += 1
    if top >= height or y - top < 10:
        sys.exit("no button of the primary colour below the title bar")
    middle = (top + y) // 2
    left = centre
    while left > 0 and is_primary(left - 1, middle):
        left -= 1
    right = centre
    while right < width - 1 and is_primary(right + 1, middle):
        right += 1
    print((left + right) // 2, middle)


if __name__ == "__main__":
    main()
