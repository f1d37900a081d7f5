"""An example pymeasure instrument for varn-scope-server.

    from varn_scope_pymeasure import VarnTriggerScope
    scope = VarnTriggerScope("TCPIP::127.0.0.1::5025::SOCKET", visa_library="@py")
    scope.trigger_source = "A"
    scope.trigger_level = 2.5
    volts = scope.single_block()

The server speaks SCPI over TCP with LF line ends; pyvisa-py (visa_library="@py") needs no VISA
library of a vendor.
"""

from pymeasure.instruments import Instrument
from pymeasure.instruments.validators import strict_discrete_set, strict_range

# Volts per sample code, and the trigger levels the device takes.
VOLTS_PER_CODE = 0.02
LOWEST_LEVEL_V = 0.02
HIGHEST_LEVEL_V = 5.08


class VarnTriggerScope(Instrument):
    """The Varn trigger-scope, served by varn-scope-server."""

    trigger_source = Instrument.control(
        ":TRIGger:SOURce?", ":TRIGger:SOURce %s",
        """The trigger: FREE (free run), A or B (analog inputs) or D0 (digital input 0).""",
        validator=strict_discrete_set, values=["FREE", "A", "B", "D0"])

    trigger_slope = Instrument.control(
        ":TRIGger:SLOPe?", ":TRIGger:SLOPe %s",
        """The edge the trigger waits for: POS (rising) or NEG (falling).""",
        validator=strict_discrete_set, values=["POS", "NEG"])

    trigger_level = Instrument.control(
        ":TRIGger:LEVel?", ":TRIGger:LEVel %.2f",
        """The trigger level of inputs A and B in volts, 0.02 V to 5.08 V in 0.02 V steps.""",
        validator=strict_range, values=[LOWEST_LEVEL_V, HIGHEST_LEVEL_V])

    acquisitions = Instrument.measurement(
        ":ACQuire:COUNt?", """Blocks taken since the last reset.""", cast=int)

    acquisition_state = Instrument.measurement(
        ":ACQuire:STATe?", """ARMED, DONE or STOP.""", cast=str)

    def __init__(self, adapter, **kwargs):
        kwargs.setdefault("read_termination", "\n")
        kwargs.setdefault("write_termination", "\n")
        super().__init__(adapter, "Varn Trigger-Scope", **kwargs)

    def single_block(self):
        """Arms once, waits for the block (or the server's time-out) and returns its 501
        samples in volts."""
        self.write(":WAVeform:FORMat BYTE")
        codes = self.adapter.connection.query_binary_values(
            ":SINGle;*OPC?;:WAVeform:DATA?", datatype="B", header_fmt="ieee")
        return [code * VOLTS_PER_CODE for code in codes]

    def next_error(self):
        """The oldest entry of the error queue: (0, "No error") when it is empty."""
        code, text = self.ask(":SYSTem:ERRor?").split(",", 1)
        return int(code), text.strip('"')
