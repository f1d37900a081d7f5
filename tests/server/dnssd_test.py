#!/usr/bin/python3
"""varn-scope-server announced with DNS-SD, as avahi-browse finds it.

    dnssd_test.py SERVER SIMULATOR

The test runs itself again in network, mount and process namespaces of its own, where it starts
a D-Bus daemon and an Avahi daemon of its own on a network interface of its own: nothing of the
machine's network or services is touched, and whatever it starts ends with it. Skipped (77)
where that cannot be done (not root, no namespaces, the daemons not installed).
"""

import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import unittest

import server_rig

SERVER, SIMULATOR = sys.argv[1], sys.argv[2]
INSIDE = "VARN_DNSSD_NAMESPACE"
# A documentation network's address, which no real network uses, on the test's own interface.
ADDRESS = "192.0.2.10"
SERVICE = "_scpi-raw._tcp"
TOOLS = ["unshare", "ip", "mount", "dbus-daemon", "avahi-daemon", "avahi-browse"]


def skip(reason):
    print("SKIP: " + reason)
    sys.exit(77)


def run_inside():
    """Runs this script again in namespaces of its own, and exits with its status."""
    missing = [tool for tool in TOOLS if not shutil.which(tool)]
    if missing:
        skip("%s not installed (Debian: avahi-daemon, avahi-utils, dbus-daemon, iproute2)"
             % ", ".join(missing))
    if os.geteuid() != 0:
        skip("an Avahi daemon of the test's own needs root, in namespaces of its own")
    # The process namespace ends everything started inside once the script ends, however it
    # ends; --kill-child ends the script when unshare itself is ended (a CTest time-out).
    unshare = ["unshare", "--net", "--mount", "--propagation", "private", "--pid", "--fork",
               "--kill-child"]
    if subprocess.run(unshare + ["true"], stderr=subprocess.DEVNULL).returncode != 0:
        skip("no network, mount and process namespaces to be had here")
    environment = dict(os.environ, **{INSIDE: "1"})
    sys.exit(subprocess.run(unshare + [sys.executable] + sys.argv, env=environment).returncode)


def wait_for_text(path, pattern, process):
    """The text of `path` once `pattern` is found in it, while `process` runs."""
    deadline = time.monotonic() + server_rig.PATIENCE_S
    while True:
        with open(path) as file:
            text = file.read()
        if re.search(pattern, text):
            return text
        if process.poll() is not None or time.monotonic() > deadline:
            raise RuntimeError("%s never said %r but: %s" % (path, pattern, text))
        time.sleep(0.05)


class Network:
    """The test's interface, a D-Bus system bus and an Avahi daemon on it, all of its own."""

    BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <listen>unix:path=%s</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
"""
    AVAHI_CONFIG = """[server]
host-name=varn-test
use-ipv4=yes
use-ipv6=no
allow-interfaces=varn0
enable-dbus=yes
[publish]
publish-hinfo=no
publish-workstation=no
[wide-area]
enable-wide-area=no
"""

    def __init__(self):
        self.folder = tempfile.TemporaryDirectory()
        self.processes = []
        # Avahi keeps its process id and its socket in /run: a /run of the namespace's own.
        subprocess.run(["mount", "-t", "tmpfs", "tmpfs", "/run"], check=True)
        subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
        made = subprocess.run(["ip", "link", "add", "varn0", "type", "veth", "peer", "name",
                               "varn1"], stderr=subprocess.PIPE, text=True)
        if made.returncode != 0:
            skip("no virtual network interface to be had: " + made.stderr.strip())
        for command in (["ip", "link", "set", "varn1", "up"],
                        ["ip", "link", "set", "varn0", "multicast", "on", "up"],
                        ["ip", "addr", "add", ADDRESS + "/24", "dev", "varn0"]):
            subprocess.run(command, check=True)
        self.bus = self.start_bus("bus")
        self.environment = dict(os.environ, DBUS_SYSTEM_BUS_ADDRESS=self.bus)
        self.config = self.write("avahi-daemon.conf", self.AVAHI_CONFIG)
        self.avahi = None
        self.start_avahi()

    def start_avahi(self):
        """The Avahi daemon, once it has started."""
        log = os.path.join(self.folder.name, "avahi-%d.txt" % len(self.processes))
        with open(log, "w") as output:
            self.avahi = subprocess.Popen(["avahi-daemon", "-f", self.config, "--no-drop-root",
                                           "--no-chroot", "--no-rlimits", "--no-proc-title"],
                                          stdout=output, stderr=output, env=self.environment)
        self.processes.append(self.avahi)
        wait_for_text(log, r"Server startup complete", self.avahi)

    def restart_avahi(self):
        self.avahi.terminate()
        self.avahi.wait()
        self.processes.remove(self.avahi)
        self.start_avahi()

    def write(self, name, text):
        path = os.path.join(self.folder.name, name)
        with open(path, "w") as file:
            file.write(text)
        return path

    def start_bus(self, name):
        """A D-Bus daemon of the test's own, which starts no service by itself; its address."""
        path = os.path.join(self.folder.name, name)
        config = self.write(name + ".conf", self.BUS_CONFIG % path)
        bus = subprocess.Popen(["dbus-daemon", "--config-file=" + config, "--nofork",
                                "--print-address"], stdout=subprocess.PIPE, text=True)
        self.processes.append(bus)
        # It says its address once it listens.
        return bus.stdout.readline().strip()

    def browse(self):
        """The _scpi-raw._tcp services Avahi resolves now: their ports to (name, address, TXT)."""
        lines = subprocess.run(["avahi-browse", "--terminate", "--resolve", "--parsable",
                                "--no-db-lookup", SERVICE], stdout=subprocess.PIPE, text=True,
                               env=self.environment, timeout=server_rig.PATIENCE_S).stdout
        services = {}
        for line in lines.splitlines():
            fields = line.split(";")
            if fields[0] == "=" and len(fields) >= 10:
                name = re.sub(r"\\(\d{3})", lambda code: chr(int(code.group(1))), fields[3])
                services[int(fields[8])] = (name, fields[7], set(re.findall(r'"([^"]*)"',
                                                                            fields[9])))
        return services

    def browse_until(self, wanted):
        """What browse() finds, once `wanted` holds of it."""
        deadline = time.monotonic() + server_rig.PATIENCE_S
        while True:
            services = self.browse()
            if wanted(services):
                return services
            if time.monotonic() > deadline:
                raise AssertionError("avahi-browse finds only %r" % services)
            time.sleep(0.2)

    def close(self):
        for process in reversed(self.processes):
            process.terminate()
            process.wait()
            if process.stdout:
                process.stdout.close()
        self.folder.cleanup()


ANNOUNCED = r'announced on the network as "([^"]+)" \(_scpi-raw\._tcp\)'


class DnssdTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.network = Network()

    @classmethod
    def tearDownClass(cls):
        cls.network.close()

    def setUp(self):
        self.rigs = []

    def tearDown(self):
        for rig in self.rigs:
            rig.close()

    def serve(self, address=ADDRESS, server_arguments=(), environment=None):
        rig = server_rig.Rig(SERVER, SIMULATOR, server_arguments, address=address,
                             environment=environment or self.network.environment)
        self.rigs.append(rig)
        return rig

    def test_announced(self):
        rig = self.serve()
        name = re.search(ANNOUNCED, rig.notes_when(ANNOUNCED)).group(1)
        self.assertRegex(name, r"^Varn Trigger-Scope on .+")
        services = self.network.browse_until(lambda services: rig.port in services)
        browsed, address, text = services[rig.port]
        self.assertEqual((browsed, address), (name, ADDRESS))
        # Where the announcement points, the instrument it describes answers.
        with socket.create_connection((address, rig.port), timeout=server_rig.PATIENCE_S) as line:
            line.sendall(b"*IDN?\n")
            identity = line.makefile().readline().strip()
        maker, model, serial, version = identity.split(",")
        self.assertEqual(text, {"txtvers=1", "Manufacturer=" + maker, "Model=" + model,
                                "SerialNumber=" + serial, "FirmwareVersion=" + version})
        # And it is gone with the server.
        rig.close()
        self.rigs.remove(rig)
        self.network.browse_until(lambda services: rig.port not in services)

    def test_avahi_started_again(self):
        rig = self.serve()
        rig.notes_when(ANNOUNCED)
        self.network.browse_until(lambda services: rig.port in services)
        # What the daemon had announced went with it; the new one is told again.
        self.network.restart_avahi()
        rig.notes_when(r"the Avahi daemon stopped\n(.*\n)*.*" + ANNOUNCED)
        self.network.browse_until(lambda services: rig.port in services)

    def test_same_name_twice(self):
        first, second = self.serve(), self.serve()
        names = {re.search(ANNOUNCED, rig.notes_when(ANNOUNCED)).group(1)
                 for rig in (first, second)}
        self.assertEqual(len(names), 2)
        services = self.network.browse_until(
            lambda services: first.port in services and second.port in services)
        self.assertEqual({services[first.port][0], services[second.port][0]}, names)

    def test_not_announced(self):
        cases = [("--no-announce", ADDRESS, ["--no-announce"]),
                 ("loopback only", "127.0.0.1", [])]
        for case, address, arguments in cases:
            with self.subTest(case=case):
                quiet = self.serve(address, arguments)
                # A server announced after it is found, and it is not.
                witness = self.serve()
                witness.notes_when(ANNOUNCED)
                services = self.network.browse_until(lambda services: witness.port in services)
                self.assertNotIn(quiet.port, services)
                self.assertNotIn("announced", quiet.notes_when(r"serving on"))

    def test_without_avahi(self):
        cases = [("no bus", "unix:path=" + os.path.join(self.network.folder.name, "none"),
                  "no system D-Bus"),
                 ("no Avahi on the bus", self.network.start_bus("empty"),
                  "the Avahi daemon is not running")]
        for case, bus, reason in cases:
            with self.subTest(case=case):
                rig = self.serve(environment=dict(os.environ, DBUS_SYSTEM_BUS_ADDRESS=bus))
                notes = rig.notes_when(r"not announced")
                # The server runs, and only its own calm notes are on its standard error.
                self.assertIn("not announced on the network (DNS-SD): %s\n" % reason, notes)
                for line in notes.splitlines():
                    self.assertTrue(line.startswith("varn-scope-server: "), line)
                with socket.create_connection((ADDRESS, rig.port),
                                              timeout=server_rig.PATIENCE_S) as line:
                    line.sendall(b"*IDN?\n")
                    self.assertTrue(line.makefile().readline().startswith("Varn,"))


if __name__ == "__main__":
    if os.environ.get(INSIDE) != "1":
        run_inside()
    unittest.main(argv=sys.argv[:1], verbosity=2)
