#!/usr/bin/python3
"""The guests of the VM tests: throw-away QEMU machines with Debian's own kernel, the host's root
file system read-only over 9p, an emulated FTDI adapter on xHCI and a 16550 UART wired to the
simulators' pseudo-terminals, and the QEMU monitor within reach of the test inside.

  harness.py prepare CACHE            fetch and unpack the kernel and udev, build the initramfs
  harness.py run CACHE BUILD [GUEST...]   boot the guests (all by default) in parallel
  harness.py list                     the guests and the tests each runs

The kernel and udev come as Debian packages (apt-get download) and are only unpacked into
CACHE, never installed on the host.
"""

import argparse
import concurrent.futures
import hashlib
import json
import lzma
import os
import re
import select
import shutil
import socket
import subprocess
import sys
import tempfile
import termios
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
GUEST_TEST = 'tests/vm/test_vm_guest'
SIMULATOR = 'sim/varn-scope-sim'

# Each guest is one boot; its tests run one after the other in it. The adapter is QEMU's FTDI
# model in USB port 1, with the serial number given (None: the adapter has none).
GUESTS = {
    'uart': dict(uart=True, tests=[
        'holdsThePortAlone:ttyS1, window closed',
        'holdsThePortAlone:ttyS1, terminated',
        'holdsThePortAlone:ttyS1 held by a console, window closed',
        'holdsThePortAlone:ttyS1 held by a console, terminated',
    ]),
    'usb': dict(adapter='A1234567', tests=[
        'holdsThePortAlone:ttyUSB0, window closed',
        'holdsThePortAlone:ttyUSB0, terminated',
        'followsTheAdapter:ttyUSB0',
        'captureFollowsTheAdapter',
    ]),
    'usb-by-id': dict(adapter='A1234567', udev=True, tests=['followsTheAdapter:by-id']),
    'usb-link': dict(adapter='A1234567', tests=['followsTheAdapter:own link']),
    'usb-no-serial': dict(adapter=None, tests=['followsTheAdapter:no serial number']),
    # A built-in UART and an adapter with udev's names: the port list, and the mapping file's
    # adapter found again in another socket.
    'ports': dict(uart=True, adapter='A1234567', udev=True, tests=[
        'listsThePorts',
        'mappingFileFollowsTheAdapter',
    ]),
}

# Slow enough that an unplug lands in the middle of a fetch, fast enough for a short run.
UNPLUG_BAUD = 4800
GUEST_TIMEOUT = 240    # seconds for one boot, tests included, under KVM
# How many times longer every wait of a guest is under TCG: its emulation slows the guest many
# times over, and more on a loaded host (Xvfb alone took over 20 s there).
TCG_PATIENCE = 8
QEMU_BOOTS = 3         # boots of one guest while QEMU itself dies
MONITOR_PORT = 'varn.monitor'
KERNEL_MODULES = ['9p', '9pnet_virtio', 'virtio_pci', 'virtio_console', 'xhci_pci', 'ftdi_sio']
DELETE_PATIENCE = 10.0  # seconds for QEMU to let go of an unplugged device
SIMULATOR_PATIENCE = 30.0  # seconds for a simulator to name its terminal
LINE_POLL = 0.01       # how often the line settings of a simulator's terminal are looked at


def say(text):
    print('vm: ' + text, file=sys.stderr, flush=True)


def run(command, **kwargs):
    return subprocess.run(command, check=True, **kwargs)


# ---- preparing the kernel, the initramfs and udev

def kernel_package():
    out = subprocess.run(['apt-cache', 'depends', 'linux-image-amd64'], capture_output=True,
                         text=True).stdout
    found = re.search(r'Depends: (linux-image-\S+)', out)
    return found.group(1) if found else None


def unpack_package(cache, package, into):
    """apt-get download PACKAGE, then dpkg-deb -x into CACHE/INTO; nothing is installed."""
    target = os.path.join(cache, into)
    if os.path.isdir(target):
        return target
    say('downloading %s, to unpack into %s' % (package, target))
    work = tempfile.mkdtemp(prefix='download.', dir=cache)
    try:
        # _apt cannot write into a folder of root's: apt says so, then downloads as root.
        run(['apt-get', 'download', '-q', package], cwd=work, stdout=subprocess.DEVNULL,
            stderr=subprocess.PIPE)
        deb = [f for f in os.listdir(work) if f.endswith('.deb')][0]
        run(['dpkg-deb', '-x', os.path.join(work, deb), os.path.join(work, 'tree')])
        os.rename(os.path.join(work, 'tree'), target)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return target


def kernel_tree(cache):
    trees = sorted(d for d in os.listdir(cache) if d.startswith('linux-image-'))
    return os.path.join(cache, trees[-1]) if trees else None


def kernel_version(tree):
    return os.listdir(os.path.join(tree, 'lib/modules'))[0]


def uncompressed_kernel(tree, version):
    """The vmlinux inside vmlinuz: booted through PVH it saves the decompression (3 s under
    TCG). None when the kernel cannot boot that way."""
    vmlinux = os.path.join(tree, 'boot', 'vmlinux-' + version)
    if os.path.exists(vmlinux):
        return vmlinux
    with open(os.path.join(tree, 'boot', 'config-' + version)) as config:
        if 'CONFIG_PVH=y\n' not in config.read():
            return None
    with open(os.path.join(tree, 'boot', 'vmlinuz-' + version), 'rb') as f:
        image = f.read()
    start = image.find(b'\xfd7zXZ\x00')
    if start < 0:
        return None
    # The xz stream is followed by the rest of the boot image, which the decompressor leaves.
    elf = lzma.LZMADecompressor().decompress(image[start:])
    if not elf.startswith(b'\x7fELF'):
        return None
    with open(vmlinux + '.new', 'wb') as f:
        f.write(elf)
    os.rename(vmlinux + '.new', vmlinux)
    return vmlinux


def module_order(tree, version):
    """KERNEL_MODULES and what they depend on, dependencies first, from each module's own
    depends= field (the package ships no modules.dep: depmod makes it on install)."""
    root = os.path.join(tree, 'lib/modules', version)
    paths = {}
    for folder, _, files in os.walk(os.path.join(root, 'kernel')):
        for name in files:
            if name.endswith('.ko'):
                module = os.path.relpath(os.path.join(folder, name), root)
                paths[name[:-3].replace('-', '_')] = module
    order, seen = [], set()

    def add(name):
        name = name.replace('-', '_')
        if name in seen or name not in paths:  # built in
            return
        seen.add(name)
        with open(os.path.join(root, paths[name]), 'rb') as f:
            found = re.search(rb'depends=([^\x00]*)', f.read())
        for dependency in filter(None, (found.group(1).decode() if found else '').split(',')):
            add(dependency)
        order.append(paths[name])

    for name in KERNEL_MODULES:
        add(name)
    return root, order


def initramfs(cache, tree, version):
    """busybox, our init and the modules, as a cpio archive named after what went into it."""
    root, modules = module_order(tree, version)
    with open(os.path.join(HERE, 'init'), 'rb') as f:
        init = f.read()
    stamp = hashlib.sha256(init + version.encode() + '\n'.join(modules).encode()).hexdigest()[:12]
    archive = os.path.join(cache, 'initramfs-%s-%s.cpio' % (version, stamp))
    if os.path.exists(archive):
        return archive
    work = tempfile.mkdtemp(prefix='initramfs.', dir=cache)
    try:
        for folder in ('bin', 'proc', 'sys', 'dev', 'lib/modules'):
            os.makedirs(os.path.join(work, folder))
        shutil.copy('/bin/busybox', os.path.join(work, 'bin'))
        applets = subprocess.run(['/bin/busybox', '--list'], capture_output=True, text=True,
                                 check=True).stdout.split()
        for applet in applets:
            if applet != 'busybox':
                os.symlink('busybox', os.path.join(work, 'bin', applet))
        with open(os.path.join(work, 'init'), 'wb') as f:
            f.write(init)
        os.chmod(os.path.join(work, 'init'), 0o755)
        for module in modules:
            os.makedirs(os.path.join(work, 'lib/modules', os.path.dirname(module)), exist_ok=True)
            shutil.copy(os.path.join(root, module), os.path.join(work, 'lib/modules', module))
        with open(os.path.join(work, 'modules'), 'w') as f:
            f.write('\n'.join(modules) + '\n')
        names = subprocess.run(['find', '.'], cwd=work, capture_output=True, check=True).stdout
        with open(archive + '.new', 'wb') as out:
            run(['/bin/busybox', 'cpio', '-o', '-H', 'newc'], cwd=work, input=names, stdout=out,
                stderr=subprocess.DEVNULL)
        os.rename(archive + '.new', archive)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return archive


def qemu_refuses(cache):
    """Why QEMU cannot start a machine with the devices the guests use; None when it can."""
    probe = ['qemu-system-x86_64', '-machine', 'q35', '-accel', 'tcg', '-nodefaults',
             '-display', 'none', '-S', '-qmp', 'stdio', '-chardev', 'null,id=probe',
             '-device', 'qemu-xhci,id=xhci', '-device', 'usb-serial,bus=xhci.0,chardev=probe',
             '-fsdev', 'local,id=probe,path=%s,security_model=none,readonly=on' % cache,
             '-device', 'virtio-9p-pci,fsdev=probe,mount_tag=probe', '-device', 'virtio-serial-pci']
    try:
        done = subprocess.run(probe, input=b'{"execute":"qmp_capabilities"}\n{"execute":"quit"}\n',
                              capture_output=True, timeout=30)
    except (OSError, subprocess.TimeoutExpired) as e:
        return 'QEMU does not start: %s' % e
    if done.returncode != 0:
        return 'QEMU does not start: %s' % done.stderr.decode(errors='replace').strip()
    return None


def prepare(cache):
    """Everything a boot needs, made once; a dict of paths, or a reason why not."""
    os.makedirs(cache, exist_ok=True)
    if not shutil.which('qemu-system-x86_64'):
        return 'qemu-system-x86_64 is not installed (package qemu-system-x86)'
    if not os.access('/bin/busybox', os.X_OK):
        return '/bin/busybox is missing (package busybox-static)'
    tree = kernel_tree(cache)
    if not tree:
        package = kernel_package()
        if not package:
            return 'apt-cache knows no linux-image-amd64 to take the kernel from'
        try:
            tree = unpack_package(cache, package, package)
        except subprocess.CalledProcessError as e:
            return 'cannot download %s: %s' % (package, (e.stderr or b'').decode().strip())
    refused = qemu_refuses(cache)
    if refused:
        return refused
    version = kernel_version(tree)
    kernel = uncompressed_kernel(tree, version) or os.path.join(tree, 'boot', 'vmlinuz-' + version)
    try:
        udev = unpack_package(cache, 'udev', 'udev')
    except subprocess.CalledProcessError as e:
        return 'cannot download udev: %s' % (e.stderr or b'').decode().strip()
    return dict(kernel=kernel, initrd=initramfs(cache, tree, version), udev=udev)


def accelerator():
    """KVM when it can boot Debian's kernel, otherwise TCG. PVM (a software nested KVM) boots
    only kernels built for it: Debian's hangs in its decompressor."""
    usable = os.access('/dev/kvm', os.R_OK | os.W_OK)
    real = os.path.isdir('/sys/module/kvm_intel') or os.path.isdir('/sys/module/kvm_amd')
    if usable and real:
        return ['-accel', 'kvm', '-cpu', 'host'], 'KVM'
    why = 'kvm_pvm cannot boot it' if os.path.isdir('/sys/module/kvm_pvm') else 'no usable KVM'
    return ['-accel', 'tcg,thread=multi', '-cpu', 'max'], 'TCG (%s)' % why


def patience(accel):
    """How many times longer than under KVM a guest on `accel` is given for each wait."""
    return TCG_PATIENCE if 'tcg' in accel[1] else 1


# ---- the QEMU monitor, from the host and for the guest

class Monitor:
    """QMP, with human-monitor commands on top."""

    def __init__(self, path, patience=30.0):
        deadline = time.monotonic() + patience
        while True:
            try:
                self.sock = socket.socket(socket.AF_UNIX)
                self.sock.connect(path)
                break
            except OSError:
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.05)
        self.file = self.sock.makefile('rw')
        self.events = []
        self.file.readline()  # the greeting
        self.call('qmp_capabilities')

    def call(self, command, **arguments):
        self.file.write(json.dumps({'execute': command, 'arguments': arguments}) + '\n')
        self.file.flush()
        while True:
            reply = json.loads(self.file.readline())
            if 'event' not in reply:
                return reply
            self.events.append(reply)

    def exists(self, device):
        children = self.call('qom-list', path='/machine/peripheral').get('return', [])
        return any(child['name'] == device for child in children)

    def await_deleted(self, device, patience=DELETE_PATIENCE):
        """Until QEMU has let go of DEVICE, so that its id and chardev may be used again."""
        deadline = time.monotonic() + patience
        while time.monotonic() < deadline:
            if any(e['event'] == 'DEVICE_DELETED' and e.get('data', {}).get('device') == device
                   for e in self.events):
                return True
            self.call('query-status')  # any reply brings the events before it
            time.sleep(0.05)
        # The event may have gone astray; what counts is that the device is gone.
        return not self.exists(device)

    def human(self, line):
        self.events.clear()
        reply = self.call('human-monitor-command', **{'command-line': line})
        if 'error' in reply:
            return 1, reply['error'].get('desc', str(reply))
        text = reply.get('return', '')
        if text.strip():
            return 1, text.strip()  # HMP says what went wrong in its text
        deleted = re.fullmatch(r'device_del\s+(\S+)', line.strip())
        if deleted and not self.await_deleted(deleted.group(1)):
            return 1, 'QEMU still holds %s %.0f s after device_del' % (deleted.group(1),
                                                                       DELETE_PATIENCE)
        return 0, ''


def relay(monitor_path, port_path, log, broken):
    """Serves the guest's monitor commands, one a line, each answered "STATUS<TAB>TEXT". When it
    fails while QEMU still runs, broken(reason) ends the boot at once: the guest would otherwise
    wait for an answer until its time-out."""
    try:
        monitor = Monitor(monitor_path)
        guest = socket.socket(socket.AF_UNIX)
        deadline = time.monotonic() + 30
        while True:
            try:
                guest.connect(port_path)
                break
            except OSError:
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.05)
        stream = guest.makefile('rw', newline='\n')
        for line in stream:
            line = line.strip()
            if not line:
                continue
            status, text = monitor.human(line)
            log.write('%.3f %s -> %d %s\n' % (time.monotonic(), line, status, text))
            log.flush()
            stream.write('%d\t%s\n' % (status, text.replace('\n', ' | ')))
            stream.flush()
    except (OSError, ValueError) as e:
        broken('the monitor relay failed: %s' % (e or type(e).__name__))


def record_line_settings(path, out, stop, broken):
    """Writes the line settings of the terminal PATH to OUT at every change, as "19200 bit/s,
    2 stop bits": QEMU applies the guest's settings to the host's end of the line."""
    speeds = {getattr(termios, n): n[1:] for n in dir(termios) if re.fullmatch(r'B\d+', n)}
    try:
        fd = os.open(path, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
        try:
            last = None
            with open(out, 'w', buffering=1) as f:
                while not stop.is_set():
                    attributes = termios.tcgetattr(fd)
                    now = '%s bit/s, %d stop bits' % (speeds.get(attributes[5], attributes[5]),
                                                      2 if attributes[2] & termios.CSTOPB else 1)
                    if now != last:
                        f.write(now + '\n')
                        last = now
                    time.sleep(LINE_POLL)
        finally:
            os.close(fd)
    except (OSError, termios.error) as e:
        if not stop.is_set():
            broken('cannot follow the line settings of %s: %s' % (path, e))


def first_line(process, patience):
    """The first line PROCESS writes, or why there is none: it ended first, or kept silent."""
    deadline = time.monotonic() + patience
    line = b''
    fd = process.stdout.fileno()
    while not line.endswith(b'\n'):
        left = deadline - time.monotonic()
        if left <= 0:
            raise RuntimeError('wrote no line within %.0f s' % patience)
        if not select.select([fd], [], [], left)[0]:
            continue
        chunk = os.read(fd, 1)
        if not chunk:
            raise RuntimeError('ended with status %s before its first line' % process.wait())
        line += chunk
    return line.decode(errors='replace').strip()


def qemu_path(path):
    """A path as one value of a QEMU option, where a comma separates values."""
    return path.replace(',', ',,')


# ---- one boot

class Watch:
    """One boot's QEMU, and the first failure of the host's side of the test (the relay, a
    line recorder): that ends the boot at once, with its reason, instead of leaving the guest
    to wait for its time-out."""

    def __init__(self):
        self.lock = threading.Lock()
        self.qemu = None
        self.error = None

    def start(self, args):
        with self.lock:
            if self.error:
                raise RuntimeError(self.error)
            self.qemu = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                         stderr=subprocess.STDOUT)
            return self.qemu

    def broken(self, reason):
        qemu = self.qemu
        if qemu is not None:
            # The relay also loses its ends when QEMU ends on its own: that is no failure.
            try:
                qemu.wait(timeout=5)
                return
            except subprocess.TimeoutExpired:
                pass
        with self.lock:
            if self.error is None:
                self.error = reason
            if self.qemu is not None:
                self.qemu.kill()


class Guest:
    def __init__(self, name, setup, prepared, build, cache):
        self.name, self.setup, self.prepared, self.build = name, setup, prepared, build
        self.cache = cache

    def start_simulator(self, name, work, options):
        errors = os.path.join(work, name + '.stderr')
        with open(errors, 'w') as err:
            sim = subprocess.Popen([os.path.join(self.build, SIMULATOR), '--log',
                                    os.path.join(work, name + '.log')] + options,
                                   stdout=subprocess.PIPE, stderr=err)
        self.children.append(sim)
        try:
            path = first_line(sim, SIMULATOR_PATIENCE)
        except RuntimeError as e:
            said = read(errors).strip()
            raise RuntimeError('the simulator for %s %s%s' % (name, e, ': ' + said if said else ''))
        if not path:
            raise RuntimeError('the simulator for %s named no terminal' % name)
        stop = threading.Event()
        self.stops.append(stop)
        threading.Thread(target=record_line_settings,
                         args=(path, os.path.join(work, name + '.line'), stop,
                               self.watch.broken),
                         daemon=True).start()
        return path

    def command(self, work, patience):
        environment = {
            'PATH': '/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin',
            'HOME': '/tmp/home', 'XDG_RUNTIME_DIR': '/run/user/0', 'TERM': 'dumb',
            # udevd otherwise takes the guest's chroot for a container and does nothing.
            'SYSTEMD_IGNORE_CHROOT': '1',
            'VARN_VM_WORK': work, 'VARN_VM_MONITOR': MONITOR_PORT,
            'VARN_VM_ADAPTER_SERIAL': self.setup.get('adapter') or '',
            'VARN_TEST_PATIENCE': str(patience),
        }
        lines = ['export %s=%s' % (k, shell_quote(v)) for k, v in environment.items()]
        if self.setup.get('udev'):
            udev = self.prepared['udev']
            # udevadm is systemd-udevd too, by the name it is started under.
            lines += ['mkdir -p /run/udev/rules.d',
                      'cp %s/lib/udev/rules.d/*.rules /run/udev/rules.d/' % udev,
                      'ln -s %s/bin/udevadm /run/systemd-udevd' % udev,
                      '/run/systemd-udevd --daemon 2>/dev/null',
                      '%s/bin/udevadm trigger --action=add' % udev,
                      '%s/bin/udevadm settle --timeout=%d' % (udev, 30 * patience)]
        tests = ' '.join(shell_quote(t) for t in self.setup['tests'])
        lines += ['cd %s' % shell_quote(work),
                  'exec %s %s' % (shell_quote(os.path.join(self.build, GUEST_TEST)), tests)]
        return '\n'.join(lines) + '\n'

    def shares(self, work):
        """The host's folders the guest needs beyond its root, each at its own path: the guest
        mounts fresh file systems over /tmp and /run, which would hide a clone there. A folder
        inside another comes after it."""
        return [('build', 'ro', self.build), ('cache', 'ro', self.cache), ('work', 'rw', work)]

    def boot_once(self, accel):
        """The guest's status (that of its tests) and its output; None when QEMU itself died."""
        self.children, self.stops = [], []
        self.watch = Watch()
        runs = os.path.join(self.cache, 'runs')
        os.makedirs(runs, exist_ok=True)
        folder = tempfile.mkdtemp(prefix=self.name + '.', dir=runs)
        self.folder = folder
        ctl, work = os.path.join(folder, 'ctl'), os.path.join(folder, 'work')
        os.makedirs(ctl)
        os.makedirs(work)
        # Socket paths are short (108 bytes), a clone's path may not be.
        sockets = tempfile.mkdtemp(prefix='varn-vm.')
        args = ['qemu-system-x86_64', '-nodefaults', '-no-user-config', '-display', 'none',
                '-no-reboot', '-machine', 'q35', '-m', '1024', '-smp', '2'] + accel + [
                '-kernel', self.prepared['kernel'], '-initrd', self.prepared['initrd'],
                '-append', 'console=ttyS0 quiet loglevel=4 panic=-1 rdinit=/init',
                '-qmp', 'unix:%s/qmp.sock,server=on,wait=off' % sockets,
                '-chardev', 'file,id=console,path=%s/console.log' % folder,
                '-device', 'isa-serial,chardev=console,index=0',
                '-fsdev', 'local,id=ctl,path=%s,security_model=none' % qemu_path(ctl),
                '-device', 'virtio-9p-pci,fsdev=ctl,mount_tag=ctl',
                '-fsdev',
                'local,id=hostroot,path=/,security_model=none,readonly=on,multidevs=remap',
                '-device', 'virtio-9p-pci,fsdev=hostroot,mount_tag=hostroot',
                '-device', 'virtio-serial-pci',
                '-chardev', 'file,id=out,path=%s/stdout' % folder,
                '-device', 'virtconsole,chardev=out',
                '-chardev', 'file,id=err,path=%s/stderr' % folder,
                '-device', 'virtconsole,chardev=err',
                '-chardev', 'socket,id=monitor,path=%s/monitor.sock,server=on,wait=off' % sockets,
                '-device', 'virtserialport,chardev=monitor,name=' + MONITOR_PORT,
                '-device', 'qemu-xhci,id=xhci']
        for tag, mode, path in self.shares(work):
            args += ['-fsdev', 'local,id=%s,path=%s,security_model=none,multidevs=remap%s' % (
                         tag, qemu_path(path), ',readonly=on' if mode == 'ro' else ''),
                     '-device', 'virtio-9p-pci,fsdev=%s,mount_tag=%s' % (tag, tag)]
        devices = []
        try:
            if self.setup.get('uart'):
                path = self.start_simulator('uart', work, [])
                args += ['-chardev', 'serial,id=uart,path=' + path,
                         '-device', 'isa-serial,chardev=uart,index=1']
            if 'adapter' in self.setup:
                # The adapter and a stranger that a test may plug in in its place.
                for sim in ('adapter', 'stranger'):
                    path = self.start_simulator(sim, work, ['--baud', str(UNPLUG_BAUD)])
                    args += ['-chardev', 'serial,id=%s,path=%s' % (sim, path)]
                serial = self.setup['adapter']
                args += ['-device', 'usb-serial,bus=xhci.0,port=1,chardev=adapter,id=adapter' +
                         (',serial=' + serial if serial else ',serial=')]
                devices.append('/dev/ttyUSB0')
            with open(os.path.join(ctl, 'shares'), 'w') as f:
                f.write(''.join('%s %s %s\n' % share for share in self.shares(work)))
            with open(os.path.join(ctl, 'devices'), 'w') as f:
                f.write(''.join(d + '\n' for d in devices))
            with open(os.path.join(ctl, 'command'), 'w') as f:
                f.write(self.command(work, patience(accel)))
            with open(os.path.join(ctl, 'patience'), 'w') as f:
                f.write('%d\n' % patience(accel))
            started = time.monotonic()
            qemu = self.watch.start(args)
            self.children.append(qemu)
            with open(os.path.join(folder, 'monitor.log'), 'w') as log:
                ends = ('%s/qmp.sock' % sockets, '%s/monitor.sock' % sockets, log, self.watch.broken)
                threading.Thread(target=relay, args=ends, daemon=True).start()
                try:
                    qemu_said = qemu.communicate(
                        timeout=GUEST_TIMEOUT * patience(accel))[0].decode(errors='replace')
                    timed_out = False
                except subprocess.TimeoutExpired:
                    qemu.kill()
                    qemu_said = qemu.communicate()[0].decode(errors='replace')
                    timed_out = True
            self.seconds = time.monotonic() - started
        finally:
            shutil.rmtree(sockets, ignore_errors=True)
            for stop in self.stops:
                stop.set()
            for child in self.children:
                if child.poll() is None:
                    child.terminate()
                    child.wait()
        output = read(os.path.join(folder, 'stdout')) + read(os.path.join(folder, 'stderr'))
        # What the guest's init could not do (a share it could not mount) goes to its console.
        output += ''.join(line for line in read(os.path.join(folder, 'console.log')).splitlines(True)
                          if line.startswith('varn-vm-init: '))
        status = read(os.path.join(ctl, 'status')).strip()
        if self.watch.error:
            return 125, output + '\nvm: %s: %s' % (self.name, self.watch.error)
        if timed_out:
            return 124, output + '\nvm: %s: no end after %d s; console:\n%s' % (
                self.name, GUEST_TIMEOUT * patience(accel),
                tail(os.path.join(folder, 'console.log')))
        if status:
            return int(status), output
        console = tail(os.path.join(folder, 'console.log'))
        if qemu.returncode == 0:  # the guest powered off on its own before its tests ended
            return 125, output + '\nvm: %s: the guest ended early; console:\n%s' % (
                self.name, console)
        how = ('by signal %d' % -qemu.returncode if qemu.returncode < 0 else
               'with status %d' % qemu.returncode)
        self.died = 'QEMU itself died (%s) %s' % (how, qemu_said.strip()[-500:])
        return None, output + '\nvm: %s\nconsole:\n%s' % (self.died.strip(), console)

    def boot(self, accel):
        """Boots the guest, again when QEMU itself died (never when a check failed). QEMU 7.2
        under TCG now and then dies by SIGSEGV (seen in guests that unplug the adapter, about
        one run of all guests in two), so two boots alone would fail a run too often."""
        self.retried, self.seconds, self.folder = 0, 0.0, None
        for attempt in range(1, QEMU_BOOTS + 1):
            try:
                status, output = self.boot_once(accel)
            except (OSError, RuntimeError) as e:
                return 125, 'vm: %s: cannot start: %s' % (self.name, e)
            if status is not None:
                break
            status = 125
            if attempt < QEMU_BOOTS:
                say('%s: %s; running %s once more' % (self.name, self.died.strip(), self.name))
                shutil.rmtree(self.folder, ignore_errors=True)
                self.retried += 1
        if status == 0:
            shutil.rmtree(self.folder, ignore_errors=True)
        return status, output


def shell_quote(text):
    return "'" + text.replace("'", "'\\''") + "'"


def read(path):
    try:
        with open(path, errors='replace') as f:
            return f.read()
    except OSError:
        return ''


def tail(path, lines=30):
    return ''.join(read(path).splitlines(True)[-lines:])


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    sub = parser.add_subparsers(dest='what', required=True)
    p = sub.add_parser('prepare')
    p.add_argument('cache')
    r = sub.add_parser('run')
    r.add_argument('cache')
    r.add_argument('build')
    r.add_argument('guests', nargs='*')
    sub.add_parser('list')
    options = parser.parse_args()

    if options.what == 'list':
        for name, setup in GUESTS.items():
            print('%s: %s' % (name, '; '.join(setup['tests'])))
        return 0
    cache = os.path.abspath(options.cache)
    prepared = prepare(cache)
    if isinstance(prepared, str):
        say('SKIP: the VM tests cannot run here: ' + prepared)
        return 0
    if options.what == 'prepare':
        return 0

    names = options.guests or list(GUESTS)
    unknown = [n for n in names if n not in GUESTS]
    if unknown:
        say('no guest %s (harness.py list shows them)' % ', '.join(unknown))
        return 2
    # Folders of failed runs are kept for a look until the next run.
    shutil.rmtree(os.path.join(cache, 'runs'), ignore_errors=True)
    accel, accel_name = accelerator()
    say('%d guests with %s, in parallel: %s' % (len(names), accel_name, ' '.join(names)))
    started = time.monotonic()
    guests = [Guest(n, GUESTS[n], prepared, os.path.abspath(options.build), cache) for n in names]
    with concurrent.futures.ThreadPoolExecutor(len(guests)) as pool:
        results = list(pool.map(lambda g: g.boot(accel), guests))
    failed = []
    for guest, (status, output) in zip(guests, results):
        print('==== guest %s: %s in %.0f s%s' % (
            guest.name, 'passed' if status == 0 else 'FAILED (status %d)' % status, guest.seconds,
            ', after QEMU itself died %s' % ('once' if guest.retried == 1 else
                                             '%d times' % guest.retried)
            if guest.retried else ''))
        print(output.rstrip())
        if status != 0:
            failed.append(guest.name)
            if guest.folder:
                print('vm: run folder kept: ' + guest.folder)
    say('%d of %d guests passed in %.0f s%s' % (
        len(guests) - len(failed), len(guests), time.monotonic() - started,
        '; failed: ' + ' '.join(failed) if failed else ''))
    return 1 if failed else 0


if __name__ == '__main__':
    sys.exit(main())
