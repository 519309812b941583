import re
import shlex
import unittest

from bmc import gpio_lines, suite

POST_WIRE = "VW_FM_BIOS_POST_CMPLT_N"


def chip_labels(shell):
    """{chip: label} from gpiodetect, e.g. {"gpiochip0": "1e780000.gpio"}."""
    return dict(re.findall(r"^(gpiochip\d+) \[([^\]]+)\]", shell.check("gpiodetect"), re.M))


class GpioTest(unittest.TestCase):
    def setUp(self):
        self.shell = suite.board().shell
        self.lines = gpio_lines.lines()

    def find(self, name):
        chip, offset = self.shell.check(f"gpiofind {shlex.quote(name)}").split()
        return chip, int(offset)

    def test_each_named_line_is_its_pin_on_the_aspeed_controller(self):
        labels = chip_labels(self.shell)
        for name, pin in self.lines.items():
            with self.subTest(name):
                chip, offset = self.find(name)
                self.assertEqual(labels[chip], gpio_lines.CHIP)
                self.assertEqual(offset, gpio_lines.offset(pin))

    def test_post_wire_driven_through_qmp_reads_back_through_the_driver(self):
        chip, offset = self.find(POST_WIRE)
        pin = self.lines[POST_WIRE]
        for level in (1, 0):
            with self.subTest(level=level):
                suite.board().qmp.set_pin(pin, level)
                self.assertEqual(self.shell.check(f"gpioget {chip} {offset}"), str(level))
