#!/usr/bin/python3
"""The example pymeasure instrument of docs/ against varn-scope-server.

    pymeasure_test.py SERVER SIMULATOR DOCS_FOLDER
"""

import sys
import unittest

import server_rig

server_rig.main_with_skip(["pymeasure", "pyvisa", "pyvisa_py"])
SERVER, SIMULATOR, DOCS = sys.argv[1], sys.argv[2], sys.argv[3]
sys.path.insert(0, DOCS)
from varn_scope_pymeasure import VarnTriggerScope  # noqa: E402


class PymeasureTest(unittest.TestCase):
    def setUp(self):
        # A line as slow as a real one leaves the fetch's last acknowledgement on the way to
        # the simulator, and out of its log, when the server has already answered.
        self.rig = server_rig.Rig(SERVER, SIMULATOR, simulator_arguments=["--baud", "2400"])
        self.scope = VarnTriggerScope(self.rig.resource, visa_library="@py",
                                      timeout=server_rig.PATIENCE_S * 1000)

    def tearDown(self):
        self.scope.adapter.connection.close()
        self.rig.close()

    def test_properties(self):
        self.assertTrue(self.scope.id.startswith("Varn,Trigger-Scope,"))
        self.scope.trigger_source = "B"
        self.scope.trigger_slope = "NEG"
        self.scope.trigger_level = 1.24
        self.assertEqual(self.scope.trigger_source, "B")
        self.assertEqual(self.scope.trigger_slope, "NEG")
        self.assertAlmostEqual(self.scope.trigger_level, 1.24)
        self.assertEqual(self.scope.next_error(), (0, "No error"))
        with self.assertRaises(ValueError):
            self.scope.trigger_level = 6

    def test_single_block(self):
        volts = self.scope.single_block()
        self.assertEqual(self.scope.acquisitions, 1)
        self.assertEqual(self.scope.acquisition_state, "DONE")
        codes = self.rig.fetched_blocks(1)[0]
        self.assertEqual(len(volts), server_rig.SAMPLES)
        for volt, code in zip(volts, codes):
            self.assertAlmostEqual(volt, code * 0.02)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
