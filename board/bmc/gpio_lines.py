"""The board's named GPIO lines, as board/image/gpio-lines lists them."""

from pathlib import Path

TABLE = Path(__file__).resolve().parents[1] / "image" / "gpio-lines"

# The 3.3 V controller, whose lines the device tree names.
CHIP = "1e780000.gpio"


def lines():
    """{line name: pin}, the pin as QEMU names it: port letter and bit."""
    named = {}
    for row in TABLE.read_text().splitlines():
        words = row.split("#", 1)[0].split()
        if words:
            pin, name = words
            named[name] = pin
    return named


def offset(pin):
    """The line's offset on its chip: 8 lines a port, ports from A."""
    return (ord(pin[0]) - ord("A")) * 8 + int(pin[1])
