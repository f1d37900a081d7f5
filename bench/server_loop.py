#!/usr/bin/python3
"""The SCPI server's side of bench_capture: pyvisa's :SING;*OPC?;:WAV:DATA? loop.

    server_loop.py PORT BLOCKS

Prints, one a line, the time (milliseconds since the epoch) at which each block had arrived
whole; exits 1 with a message when a block did not.
"""

import sys
import time

import pyvisa

PATIENCE_MS = 10000
SAMPLES = 501


def main():
    port, blocks = int(sys.argv[1]), int(sys.argv[2])
    manager = pyvisa.ResourceManager("@py")
    scope = manager.open_resource("TCPIP::127.0.0.1::%d::SOCKET" % port, read_termination="\n",
                                  write_termination="\n", timeout=PATIENCE_MS)
    for _ in range(blocks):
        samples = scope.query_binary_values(":SING;*OPC?;:WAV:DATA?", datatype="B",
                                            header_fmt="ieee", container=bytes)
        if len(samples) != SAMPLES:
            sys.exit("a block of %d samples" % len(samples))
        print("%.3f" % (time.time() * 1000), flush=True)
    scope.close()
    manager.close()


if __name__ == "__main__":
    main()
