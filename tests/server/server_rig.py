"""varn-scope-sim on a pseudo-terminal and varn-scope-server on it, for the Python tests.

Both run in a temporary folder, the server on a free port of 127.0.0.1; every wait is bounded.
"""

import os
import re
import shlex
import subprocess
import sys
import tempfile
import time

# Every wait of the tests: long enough for a loaded machine, never a goal.
PATIENCE_S = 30
SAMPLES = 501
# The server's report of a fetch that broke off, which it takes again: a loaded machine may
# keep the simulator from answering in time, so the tests do not count it against the server.
BROKEN_OFF = -231
# The most entries the server's error queue holds.
ERROR_QUEUE_CAPACITY = 16
# The device's reply to a fetch: header, samples, trailer.
REPLY_HEADER = 14
REPLY_LENGTH = REPLY_HEADER + SAMPLES + 1


def program(path):
    """The command that starts a program of the build, behind the emulator of a cross build."""
    return shlex.split(os.environ.get("VARN_TEST_EMULATOR", "")) + [path]


class Rig:
    def __init__(self, server, simulator, server_arguments=(), simulator_arguments=(),
                 address="127.0.0.1", environment=None):
        self.address = address
        self.folder = tempfile.TemporaryDirectory()
        self.link = os.path.join(self.folder.name, "com2")
        self.log = os.path.join(self.folder.name, "bytes.log")
        self.sim = subprocess.Popen(program(simulator) + ["--link", self.link, "--log", self.log,
                                                          *simulator_arguments],
                                    stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        # The simulator says its device once it is there.
        self.sim.stdout.readline()
        # Its notes go to a file, which never fills as a pipe nobody reads would.
        self.notes = os.path.join(self.folder.name, "server.txt")
        with open(self.notes, "w") as notes:
            self.server = subprocess.Popen(
                program(server) + ["--port", self.link, "--listen", address + ":0",
                                   *server_arguments],
                stdout=subprocess.DEVNULL, stderr=notes, env=environment)
        deadline = time.monotonic() + PATIENCE_S
        while True:
            with open(self.notes) as notes:
                match = re.search(r"serving on %s:(\d+)\n" % re.escape(address), notes.read())
            if match:
                self.port = int(match.group(1))
                break
            if self.server.poll() is not None or time.monotonic() > deadline:
                with open(self.notes) as notes:
                    said = notes.read()
                self.close()
                raise RuntimeError("the server did not start: " + said)
            time.sleep(0.05)

    @property
    def resource(self):
        return "TCPIP::%s::%d::SOCKET" % (self.address, self.port)

    def notes_when(self, pattern):
        """The server's notes once `pattern` is found in them."""
        deadline = time.monotonic() + PATIENCE_S
        while True:
            with open(self.notes) as notes:
                said = notes.read()
            if re.search(pattern, said):
                return said
            if self.server.poll() is not None or time.monotonic() > deadline:
                raise AssertionError("the server did not say %r but: %s" % (pattern, said))
            time.sleep(0.05)

    def fetched_blocks(self, count):
        """The samples of every fetch the simulator's log shows ended by the host's 0, once it
        shows at least `count`: the server may answer its client before the simulator has
        read, and logged, the 0 that ends the last one."""
        deadline = time.monotonic() + PATIENCE_S
        while True:
            blocks = self.logged_blocks()
            if len(blocks) >= count:
                return blocks
            if time.monotonic() > deadline:
                raise AssertionError("the simulator's log shows %d of %d fetched blocks"
                                     % (len(blocks), count))
            time.sleep(0.05)

    def logged_blocks(self):
        """The samples of every fetch the simulator's log shows ended by the host's 0, so far."""
        blocks, reply = [], None
        if not os.path.exists(self.log):
            return blocks
        with open(self.log) as log:
            for line in log:
                words = line.split()
                if len(words) != 2:
                    continue
                if words == ["rx", "114"]:
                    reply = bytearray()
                elif reply is not None and words[0] == "tx":
                    reply.append(int(words[1]))
                elif reply is not None and words == ["rx", "0"]:
                    if len(reply) == REPLY_LENGTH:
                        blocks.append(bytes(reply[REPLY_HEADER:REPLY_HEADER + SAMPLES]))
                    reply = None
        return blocks

    def close(self):
        for process in (self.server, self.sim):
            if process.poll() is None:
                process.terminate()
                try:
                    process.wait(PATIENCE_S)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
        self.sim.stdout.close()
        self.folder.cleanup()


def main_with_skip(module_names):
    """Exits 77 (the test skipped) when one of `module_names` cannot be imported."""
    for name in module_names:
        try:
            __import__(name)
        except ImportError as error:
            print("SKIP: %s is not installed (%s)" % (name, error))
            sys.exit(77)
