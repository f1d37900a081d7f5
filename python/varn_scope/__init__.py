"""The Varn trigger-scope as a pymeasure instrument, served by varn-scope-server.

    from varn_scope import VarnTriggerScope
    scope = VarnTriggerScope("TCPIP::127.0.0.1::5025::SOCKET", visa_library="@py")
    scope.trigger_source = "A"
    scope.trigger_level = 2.5
    volts = scope.single_block()
    print(scope.frequency, scope.check_errors())

The server speaks SCPI over TCP with LF line ends; pyvisa-py (visa_library="@py") needs no VISA
library of a vendor. Any other pymeasure adapter works too: one that reads bytes gets the block
in binary, one that reads only lines gets it as text.
"""

import logging
import math
import struct

from pymeasure.instruments import Instrument
from pymeasure.instruments.validators import strict_discrete_set, strict_range

log = logging.getLogger(__name__)
log.addHandler(logging.NullHandler())

# The trigger levels the device takes.
LOWEST_LEVEL_V = 0.02
HIGHEST_LEVEL_V = 5.08
# How long the server waits for an armed block unless told otherwise (its --timeout).
SERVER_TIMEOUT_S = 10
# A client that gave up before the server would read the server's late answer as the reply to
# its next query; this much longer, the server always answers first.
TIMEOUT_MARGIN_S = 5
# The server keeps at most this many errors; more reads than that only ever say "No error".
ERROR_QUEUE_CAPACITY = 16
# The fetches an averaged block may take.
FEWEST_AVERAGED = 2
MOST_AVERAGED = 256
# SCPI's "not a number", the answer for an item the block gives no value.
NOT_A_NUMBER = 9.91e37
SAMPLES = 501
# A block is 501 bytes; a header that claims far more is not one.
LONGEST_BLOCK = 1 << 20

# Every measurement item: the property's name, the mnemonic of its :MEASure: query, its unit.
MEASUREMENTS = [
    ("minimum", "VMIN", "V"),
    ("maximum", "VMAX", "V"),
    ("peak_to_peak", "VPP", "V"),
    ("mean", "VAVerage", "V"),
    ("rms", "VRMS", "V"),
    ("ac_rms", "VACRms", "V"),
    ("high", "VTOP", "V"),
    ("low", "VBASe", "V"),
    ("amplitude", "VAMPlitude", "V"),
    ("frequency", "FREQuency", "Hz"),
    ("period", "PERiod", "s"),
    ("positive_width", "PWIDth", "s"),
    ("negative_width", "NWIDth", "s"),
    ("duty_cycle", "DUTYcycle", "%"),
    ("rise_time", "RISetime", "s"),
    ("fall_time", "FALLtime", "s"),
    ("fundamental", "FUNDamental", "Hz"),
    ("thd", "THD", "dB"),
    ("sinad", "SINAD", "dB"),
    ("snr", "SNR", "dB"),
    ("sfdr", "SFDR", "dB"),
    ("enob", "ENOB", "bits"),
]


class ScopeError(RuntimeError):
    """The server could not do what was asked; `errors` holds its queue's (code, message)."""

    def __init__(self, what, errors):
        super().__init__(what + "".join("; %d, %s" % error for error in errors))
        self.errors = errors


def _number(answer):
    """A measurement's answer as a float, NaN where the block gives the item no value."""
    value = float(answer)
    return math.nan if value == NOT_A_NUMBER else value


class VarnTriggerScope(Instrument):
    """The Varn trigger-scope, served by varn-scope-server.

    `adapter` is a VISA resource name or any pymeasure adapter. `server_timeout` is the
    server's --timeout in seconds; a VISA adapter made here waits longer than that.
    """

    trigger_source = Instrument.control(
        ":TRIGger:SOURce?", ":TRIGger:SOURce %s",
        """The trigger: FREE (free run), A or B (analog inputs) or D0 (digital input 0).""",
        validator=strict_discrete_set, values=["FREE", "A", "B", "D0"], cast=str)

    trigger_slope = Instrument.control(
        ":TRIGger:SLOPe?", ":TRIGger:SLOPe %s",
        """The edge the trigger waits for: POS (rising) or NEG (falling).""",
        validator=strict_discrete_set, values=["POS", "NEG"], cast=str)

    trigger_level = Instrument.control(
        ":TRIGger:LEVel?", ":TRIGger:LEVel %.2f",
        """The trigger level of inputs A and B in volts, 0.02 V to 5.08 V in 0.02 V steps.""",
        validator=strict_range, values=[LOWEST_LEVEL_V, HIGHEST_LEVEL_V])

    acquisitions = Instrument.measurement(
        ":ACQuire:COUNt?", """Blocks taken since the last reset.""", cast=int)

    acquisition_state = Instrument.measurement(
        ":ACQuire:STATe?", """ARMED, DONE or STOP.""", cast=str)

    averaging = Instrument.control(
        ":AVERage?", ":AVERage %d",
        """Whether each block is the average of `average_count` fetches.""",
        validator=strict_discrete_set, values={True: 1, False: 0}, map_values=True)

    average_count = Instrument.control(
        ":AVERage:COUNt?", ":AVERage:COUNt %d",
        """Fetches averaged into each block while `averaging` is on, 2 to 256.""",
        validator=strict_range, values=[FEWEST_AVERAGED, MOST_AVERAGED], cast=int)

    spectrum_window = Instrument.control(
        ":CALCulate:FFT:WINDow?", ":CALCulate:FFT:WINDow %s",
        """The window function of `spectrum()`: HANN, FLAT (flat top) or RECT (none).""",
        validator=strict_discrete_set, values=["HANN", "FLAT", "RECT"], cast=str)

    def __init__(self, adapter, server_timeout=SERVER_TIMEOUT_S, **kwargs):
        kwargs.setdefault("read_termination", "\n")
        kwargs.setdefault("write_termination", "\n")
        kwargs.setdefault("timeout", int((server_timeout + TIMEOUT_MARGIN_S) * 1000))
        super().__init__(adapter, "Varn Trigger-Scope", **kwargs)

    def next_error(self):
        """The oldest entry of the error queue: (0, "No error") when it is empty."""
        code, text = self.ask(":SYSTem:ERRor?").strip().split(",", 1)
        return int(code), text.strip('"')

    def check_errors(self):
        """Empties the error queue, logs each entry and returns them as (code, message)."""
        errors = []
        for _ in range(ERROR_QUEUE_CAPACITY):
            error = self.next_error()
            if error[0] == 0:
                break
            log.error("%s: %d, %s", self.name, *error)
            errors.append(error)
        return errors

    def single_block(self):
        """Arms once, waits for the block and returns its 501 samples in volts; raises
        ScopeError, with the server's reasons, where no block came within its time-out."""
        done, state = self.ask(":SINGle;*OPC?;:ACQuire:STATe?").strip().split(";")
        if done != "1" or state != "DONE":
            raise ScopeError("no block", self.check_errors())
        return self.waveform()

    def waveform(self):
        """The last block's samples in volts; raises ScopeError where none was taken yet."""
        # The server answers nothing for data it does not have: a read would wait in vain.
        if int(self.ask(":ACQuire:COUNt?")) == 0:
            raise ScopeError("no block taken yet", self.check_errors())
        if not hasattr(self.adapter, "read_bytes"):
            # An adapter that reads only text gets the volts as text.
            self.write(":WAVeform:FORMat ASCii")
            return self._checked(self.values(":WAVeform:DATA?"))
        # Words, which carry an average's fraction as well as a block's codes.
        preamble = self.values(":WAVeform:FORMat WORD;:WAVeform:PREamble?")
        # The usual ten fields: format, type, points, count, then x and y each as increment,
        # origin and reference.
        y_increment, y_origin, y_reference = (float(value) for value in preamble[7:10])
        self.write(":WAVeform:DATA?")
        data = self._read_block()
        words = struct.unpack(">%dH" % (len(data) // 2), data[:len(data) // 2 * 2])
        return [(word - y_reference) * y_increment + y_origin
                for word in self._checked(words)]

    def spectrum(self):
        """The last block's spectrum as (frequencies in Hz, levels in dBV), one per bin from
        0 Hz; raises ScopeError where there is none. It needs an adapter that reads bytes."""
        if not hasattr(self.adapter, "read_bytes"):
            raise ScopeError("a spectrum is a binary block, which this adapter cannot read", [])
        if int(self.ask(":ACQuire:COUNt?")) == 0:
            raise ScopeError("no block taken yet", self.check_errors())
        spacing = float(self.ask(":CALCulate:FFT:SPACing?"))
        self.write(":CALCulate:FFT:DATA?")
        data = self._read_block()
        levels = list(struct.unpack("<%df" % (len(data) // 4), data[:len(data) // 4 * 4]))
        return [bin * spacing for bin in range(len(levels))], levels

    def _read_block(self):
        """An IEEE 488.2 definite-length block and the line end after it, read as bytes."""
        read = self.adapter.read_bytes
        header = bytes(read(2))
        if header[:1] != b"#" or not header[1:].isdigit() or header[1:] == b"0":
            raise ScopeError("no block but %r" % header, self.check_errors())
        length = int(bytes(read(int(header[1:]))))
        if length > LONGEST_BLOCK:
            raise ScopeError("a block of %d bytes" % length, [])
        data = bytes(read(length)) if length else b""
        read(1)
        return data

    def _checked(self, samples):
        """`samples` when they are a whole block: a short one would be measured as a signal."""
        if len(samples) != SAMPLES or any(isinstance(sample, str) for sample in samples):
            raise ScopeError("no block of %d samples" % SAMPLES, self.check_errors())
        return list(samples)


for _name, _mnemonic, _unit in MEASUREMENTS:
    setattr(VarnTriggerScope, _name, Instrument.measurement(
        ":MEASure:%s?" % _mnemonic,
        """The %s of the last block in %s; NaN where the block has none, and check_errors()
        says why.""" % (_name.replace("_", " "), _unit),
        get_process=_number))
