import re
import unittest

from bmc import suite


class UnitSecurityTest(unittest.TestCase):
    def test_loaded_unit_exposure_is_at_most_six_tenths(self):
        shell = suite.booted().shell
        report = shell.check(f"systemd-analyze security --no-pager {suite.UNIT}", timeout=120)
        exposure = re.search(r"Overall exposure level for \S+: (\d+\.\d+)", report)
        self.assertIsNotNone(exposure, report)
        print(f"\nexposure {exposure.group(1)}")
        self.assertLessEqual(float(exposure.group(1)), 0.6, report)
