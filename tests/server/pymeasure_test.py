#!/usr/bin/python3
"""The pymeasure instrument varn_scope against varn-scope-server.

    pymeasure_test.py SERVER SIMULATOR SOURCE_FOLDER
"""

import math
import os
import re
import socket
import sys
import unittest

import server_rig

server_rig.main_with_skip(["pymeasure", "pyvisa", "pyvisa_py"])
SERVER, SIMULATOR, SOURCE = sys.argv[1], sys.argv[2], sys.argv[3]
sys.path.insert(0, os.path.join(SOURCE, "python"))
from pymeasure.adapters import Adapter  # noqa: E402
import varn_scope  # noqa: E402
from varn_scope import ScopeError, VarnTriggerScope  # noqa: E402

# A line as slow as a real one leaves the fetch's last acknowledgement on the way to the
# simulator, and out of its log, when the server has already answered.
PACED = ["--baud", "2400"]


class LineAdapter(Adapter):
    """A pymeasure adapter that only writes and reads lines, as many of them do."""

    def __init__(self, port):
        super().__init__()
        self.connection = socket.create_connection(("127.0.0.1", port),
                                                   timeout=server_rig.PATIENCE_S)
        self.lines = self.connection.makefile("rb")

    def write(self, command):
        self.connection.sendall(command.encode() + b"\n")

    def read(self):
        return self.lines.readline().decode().rstrip("\n")


def lasting(errors):
    """`errors` less the fetches that broke off and were taken again."""
    return [error for error in errors if error[0] != server_rig.BROKEN_OFF]


class PymeasureTest(unittest.TestCase):
    def setUp(self):
        self.rig = None
        self.scope = None
        self.start()

    def tearDown(self):
        self.stop()

    def start(self, server_arguments=(), simulator_arguments=PACED, lines=False,
              **scope_arguments):
        """A server of its own, and the instrument on it through VISA or through lines."""
        self.stop()
        self.rig = server_rig.Rig(SERVER, SIMULATOR, server_arguments, simulator_arguments)
        if lines:
            self.scope = VarnTriggerScope(LineAdapter(self.rig.port), **scope_arguments)
        else:
            self.scope = VarnTriggerScope(self.rig.resource, visa_library="@py",
                                          **scope_arguments)

    def stop(self):
        if self.scope:
            self.scope.adapter.connection.close()
        if self.rig:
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
        # A VISA resource reads the block as bytes; an adapter that reads only lines, as text.
        for adapter in ("visa", "lines"):
            with self.subTest(adapter=adapter):
                self.start(lines=adapter == "lines")
                volts = self.scope.single_block()
                self.assertEqual(self.scope.acquisitions, 1)
                self.assertEqual(self.scope.acquisition_state, "DONE")
                codes = self.rig.fetched_blocks(1)[0]
                self.assertEqual(len(volts), server_rig.SAMPLES)
                for volt, code in zip(volts, codes):
                    self.assertAlmostEqual(volt, code * 0.02)
                self.assertEqual(lasting(self.scope.check_errors()), [])

    def test_averaged_spectrum(self):
        # An average of four fetches keeps its fraction through the words of the block, and its
        # spectrum peaks at the simulator's sine; on its trigger, so that the sine stays in
        # place from fetch to fetch and only the noise averages out.
        self.start(simulator_arguments=["--a-freq", "100", "--a-noise", "6"])
        self.scope.trigger_source = "A"
        self.scope.trigger_slope = "POS"
        self.scope.trigger_level = 2.5
        self.scope.average_count = 4
        self.scope.averaging = True
        self.assertTrue(self.scope.averaging)
        self.assertEqual(self.scope.average_count, 4)
        volts = self.scope.single_block()
        # The last four whole fetches: one that broke off under load is taken again.
        blocks = self.rig.fetched_blocks(4)[-4:]
        for volt, codes in zip(volts, zip(*blocks)):
            self.assertAlmostEqual(volt, round(sum(codes) / 4 * 256) / 256 * 0.02)
        self.assertTrue(any(round(volt / 0.02, 6) % 1 for volt in volts))
        self.scope.spectrum_window = "FLAT"
        self.assertEqual(self.scope.spectrum_window, "FLAT")
        frequencies, levels = self.scope.spectrum()
        self.assertEqual(len(levels), 251)
        self.assertEqual(frequencies[-1], 2500)
        # Past the lobe that the flat top spreads 0 Hz's 2.5 V over.
        peak = max(range(6, len(levels)), key=lambda bin: levels[bin])
        self.assertEqual(frequencies[peak], 100)
        with self.assertRaises(ValueError):
            self.scope.average_count = 1
        self.assertEqual(lasting(self.scope.check_errors()), [])

    def test_check_errors(self):
        self.scope.write(":TRIG:LEV 9;:TRIG:SOUR C;BOGUS")
        with self.assertLogs("varn_scope", "ERROR") as logged:
            errors = self.scope.check_errors()
        self.assertEqual([code for code, _ in errors], [-222, -224, -113])
        self.assertEqual(len(logged.records), 3)
        self.assertEqual(self.scope.check_errors(), [])
        # A full queue is read to its end, and no further.
        self.scope.write(";".join(["BOGUS"] * 40))
        errors = self.scope.check_errors()
        self.assertEqual(len(errors), varn_scope.ERROR_QUEUE_CAPACITY)
        self.assertEqual(errors[-1][0], -350)
        self.assertEqual(self.scope.next_error(), (0, "No error"))

    def test_measurements(self):
        self.start(simulator_arguments=["--a-freq", "50"])
        # Before any block, nothing to measure.
        self.assertTrue(math.isnan(self.scope.frequency))
        self.assertEqual([code for code, _ in self.scope.check_errors()], [-230])
        with self.assertRaises(ScopeError):
            self.scope.waveform()
        self.scope.single_block()
        self.assertAlmostEqual(self.scope.frequency, 50, delta=1)
        self.assertAlmostEqual(self.scope.period, 0.02, delta=0.0004)
        self.assertAlmostEqual(self.scope.peak_to_peak, 4.0, delta=0.1)
        self.assertEqual(lasting(self.scope.check_errors()), [])
        # A flat line has no frequency: NaN, and the reason in the queue.
        self.start(simulator_arguments=["--a-amplitude", "0", "--a-noise", "0"])
        self.scope.single_block()
        self.assertTrue(math.isnan(self.scope.frequency))
        (code, message), = lasting(self.scope.check_errors())
        self.assertEqual(code, -200)
        self.assertTrue(message.startswith("Execution error;Frequency: "), message)

    def test_measurements_follow_the_manual(self):
        with open(os.path.join(SOURCE, "packaging", "varn-scope-server.1.in")) as page:
            text = page.read()
        listed = text.split(".BI :MEASure: item ?\n", 1)[1].split("\nWhere", 1)[0]
        mnemonics = re.findall(r"\b([A-Z]+[a-z]*)\b", listed.split(":\n", 1)[1])
        self.assertEqual([mnemonic for _, mnemonic, _ in varn_scope.MEASUREMENTS],
                         [word for word in mnemonics if word != "BR"])
        for name, _, _ in varn_scope.MEASUREMENTS:
            self.assertIsInstance(getattr(VarnTriggerScope, name), property)

    def test_installed_where_python_finds_it(self):
        # The package installs under /usr, where the system's Python looks for packages' modules.
        folder = os.environ["VARN_PYTHON_INSTALL_DIR"]
        if os.path.isabs(folder):
            self.skipTest("installed in %s, outside the prefix" % folder)
        self.assertIn(os.path.join("/usr", folder), sys.path)

    def test_no_block(self):
        # By default the instrument waits longer than the server does by default.
        self.assertGreater(self.scope.adapter.connection.timeout, 10000)
        # The server gives up after its second; the instrument waits longer than that, so it
        # reads the server's answer and says why, rather than timing out itself.
        self.start(server_arguments=["--timeout", "1"],
                   simulator_arguments=["--fault", "ready-after=600000"], server_timeout=1)
        self.assertGreater(self.scope.adapter.connection.timeout, 1000)
        with self.assertRaises(ScopeError) as raised:
            self.scope.single_block()
        self.assertEqual([code for code, _ in raised.exception.errors], [-300])
        self.assertIn("no block within 1 s", str(raised.exception))
        self.assertEqual(self.scope.next_error(), (0, "No error"))


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
