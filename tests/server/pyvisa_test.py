#!/usr/bin/python3
"""varn-scope-server as pyvisa (with the pure-Python pyvisa-py back end) drives it.

    pyvisa_test.py SERVER SIMULATOR
"""

import socket
import sys
import time
import unittest

import server_rig

server_rig.main_with_skip(["pyvisa", "pyvisa_py"])
import pyvisa  # noqa: E402

SERVER, SIMULATOR = sys.argv[1], sys.argv[2]
BUSY_LINE = '-200,"Execution error;another client is being served"'


class PyvisaTest(unittest.TestCase):
    def setUp(self):
        self.rig = server_rig.Rig(SERVER, SIMULATOR)
        self.manager = pyvisa.ResourceManager("@py")
        self.scope = self.open()

    def tearDown(self):
        self.manager.close()
        self.rig.close()

    def open(self):
        return self.manager.open_resource(self.rig.resource, read_termination="\n",
                                          write_termination="\n",
                                          timeout=server_rig.PATIENCE_S * 1000)

    def error(self, scope=None):
        return (scope or self.scope).query(":SYST:ERR?")

    def errors_after_fetching(self):
        """The error queue, emptied, less the fetches that broke off and were taken again."""
        errors = []
        for _ in range(server_rig.ERROR_QUEUE_CAPACITY):
            error = self.error()
            if error == '0,"No error"':
                break
            if not error.startswith("%d," % server_rig.BROKEN_OFF):
                errors.append(error)
        return errors

    def test_identity(self):
        maker, model, serial, version = self.scope.query("*IDN?").split(",")
        self.assertEqual((maker, model, serial), ("Varn", "Trigger-Scope", "0"))
        self.assertRegex(version, r"^\d+\.\d+\.\d+$")

    def test_trigger_setup(self):
        self.scope.write(":TRIGger:SOURce A;:TRIGger:SLOPe NEGative;:TRIGger:LEVel 1500mV")
        self.assertEqual(self.scope.query(":TRIG:SOUR?"), "A")
        self.assertEqual(self.scope.query(":TRIG:SLOP?"), "NEG")
        self.assertEqual(float(self.scope.query(":TRIG:LEV?")), 1.5)
        self.assertEqual(self.error(), '0,"No error"')

    def test_single_block(self):
        self.assertEqual(self.scope.query(":SING;*OPC?"), "1")
        samples = self.scope.query_binary_values(":WAV:DATA?", datatype="B", header_fmt="ieee",
                                                 container=bytes)
        self.assertEqual(len(samples), server_rig.SAMPLES)
        self.assertEqual(self.rig.fetched_blocks(1), [samples])
        # And the loop of the benchmark, all in one line.
        again = self.scope.query_binary_values(":SING;*OPC?;:WAV:DATA?", datatype="B",
                                               header_fmt="ieee", container=bytes)
        self.assertEqual(self.rig.fetched_blocks(2)[1], again)
        self.assertEqual(self.scope.query(":ACQ:COUN?"), "2")

    def test_errors(self):
        cases = [(":TRIG:LEV 9", "-222,"), (":TRIG:LEV 0.005", "-222,"), (":TRIGGER:BOGUS 1", "-113,"),
                 ("BOGUS?", "-113,"), (":TRIG:SOUR C", "-224,"), (":TRIG:LEV 2 A", "-131,")]
        for command, code in cases:
            with self.subTest(command=command):
                self.scope.write(command)
                self.assertTrue(self.error().startswith(code))
                self.assertEqual(self.error(), '0,"No error"')

    def test_two_clients(self):
        other = self.open()
        try:
            self.assertEqual(other.read(), BUSY_LINE)
            # Closed by the server: pyvisa-py reads nothing more until its timeout, which
            # need not be long for an answer that never comes, or, where the query's write drew
            # the closed socket's reset first, reports the reset itself.
            other.timeout = 1000
            with self.assertRaises((pyvisa.errors.VisaIOError, ConnectionError)):
                other.query("*IDN?")
        finally:
            other.close()
        self.assertTrue(self.scope.query("*IDN?").startswith("Varn,"))
        # Once the first has gone, the next is served.
        self.scope.close()
        deadline = time.monotonic() + server_rig.PATIENCE_S
        while True:
            third = self.open()
            try:
                if third.query("*IDN?").startswith("Varn,"):
                    break
            finally:
                third.close()
            self.assertLess(time.monotonic(), deadline)

    def test_disconnect_in_the_middle_of_data(self):
        self.scope.write(":SING;*OPC?;:WAV:DATA?")
        self.assertEqual(self.scope.read_bytes(20)[:7], b"1;#3501")
        self.scope.close()
        deadline = time.monotonic() + server_rig.PATIENCE_S
        while True:
            try:
                self.scope = self.open()
                if self.scope.query(":SING;*OPC?;:ACQ:COUN?") == "1;2":
                    break
            except (pyvisa.errors.VisaIOError, socket.error):
                pass
            self.scope.close()
            self.assertLess(time.monotonic(), deadline)
        self.assertEqual(self.rig.fetched_blocks(2)[1],
                         self.scope.query_binary_values(":WAV:DATA?", datatype="B",
                                                        header_fmt="ieee", container=bytes))

    def test_measure_frequency(self):
        self.rig.close()
        self.rig = server_rig.Rig(SERVER, SIMULATOR, simulator_arguments=["--a-freq", "50"])
        self.scope = self.open()
        self.assertEqual(self.scope.query(":MEAS:FREQ?"), "9.91E37")
        self.assertTrue(self.error().startswith("-230,"))
        self.assertEqual(self.scope.query(":SING;*OPC?"), "1")
        self.assertAlmostEqual(float(self.scope.query(":MEASure:FREQuency?")), 50, delta=1)
        self.assertAlmostEqual(float(self.scope.query(":MEAS:PER?")), 0.02, delta=0.0004)
        self.assertEqual(self.errors_after_fetching(), [])
        # A flat line has no frequency: SCPI's not-a-number, and the reason in the queue.
        self.rig.close()
        self.rig = server_rig.Rig(SERVER, SIMULATOR,
                                  simulator_arguments=["--a-amplitude", "0", "--a-noise", "0"])
        self.scope = self.open()
        self.assertEqual(self.scope.query(":SING;*OPC?;:MEAS:FREQ?"), "1;9.91E37")
        (error,) = self.errors_after_fetching()
        self.assertTrue(error.startswith('-200,"Execution error;Frequency: '), error)

    def test_averaged_spectrum(self):
        self.rig.close()
        self.rig = server_rig.Rig(SERVER, SIMULATOR, simulator_arguments=["--a-freq", "100"])
        self.scope = self.open()
        # On the trigger, so that the averaged fetches are in phase.
        self.scope.write(":TRIG:SOUR A;SLOP POS;LEV 2.5;:AVER:COUN 4;:AVER ON")
        self.assertEqual(self.scope.query(":SING;*OPC?"), "1")
        self.assertEqual(len(self.rig.fetched_blocks(4)), 4)
        levels = self.scope.query_binary_values(":CALC:FFT:DATA?", datatype="f",
                                                header_fmt="ieee")
        self.assertEqual(len(levels), 251)
        spacing = float(self.scope.query(":CALC:FFT:SPAC?"))
        # Beyond the bins the block's mean spreads over.
        peak = max(range(6, len(levels)), key=levels.__getitem__)
        self.assertAlmostEqual(peak * spacing, 100)
        self.assertAlmostEqual(levels[peak], 3.01, delta=0.2)  # the 2 V peak sine's RMS
        self.assertAlmostEqual(float(self.scope.query(":MEAS:FUND?")), 100, delta=1)
        for item in ("THD", "SINAD", "SNR", "SFDR", "ENOB"):
            answer = self.scope.query(":MEAS:%s?" % item)
            self.assertNotEqual(answer, "9.91E37", "%s: %s" % (item, self.error()))
        self.assertEqual(self.errors_after_fetching(), [])

    def test_line_of_a_mebibyte(self):
        self.scope.write(":TRIG:SOUR A;" + "x" * (1024 * 1024))
        self.assertTrue(self.scope.query("*IDN?").startswith("Varn,"))
        self.assertTrue(self.error().startswith("-363,"))
        self.assertEqual(self.scope.query(":TRIG:SOUR?"), "FREE")


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
