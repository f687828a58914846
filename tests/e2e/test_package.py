#!/usr/bin/python3
"""The Debian package: built from a copy of the source tree with dpkg-buildpackage, silent for
lintian (pedantic and experimental tags too), clean for appstreamcli, desktop-file-validate and
man; its own tests (debian/tests) run by autopkgtest against it on this machine; installed with
apt-get, the installed program started from /usr/bin/quorvale on a desktop with a notification
area and a private HOME, closed, its options found in the per-user folder; purged, and none of
its files left.
Needs root; the system's package state is restored by a cleanup that also runs on failure.
Usage: test_package.py SOURCE_DIR"""

import contextlib
import fcntl
import gzip
import os
import re
import shutil
import signal
import subprocess
import sys
import unittest
import xml.etree.ElementTree as ElementTree

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from harness import options, procs  # noqa: E402
from harness.desktop import Desktop  # noqa: E402
from harness.program import Program  # noqa: E402

PACKAGE = "quorvale"
APP_ID = "org.quorvale.Quorvale"
PROGRAM_FOLDER = "/usr/lib/quorvale"
LAUNCHER = "/usr/bin/quorvale"
SKIP = 77
# One package test per machine at a time: they install and purge the same system package. The
# lock is taken on a folder that every system has, so that no lock file is left behind.
LOCK = "/var/tmp"
# What an installation brought, kept until it is undone: a run that was killed before its
# cleanup leaves it behind, and the next run undoes that installation first.
INSTALLED = "/var/tmp/quorvale-package-test.installed"
APT = ["apt-get", "-o", "DPkg::Lock::Timeout=900", "-y", "-q", "--no-install-recommends"]

SOURCE = None


def run(argv, timeout, env=None, cwd=None, check=True, interruptible=True):
    """argv's status and its standard output and error together. When the wait ends early (a
    timeout, SIGTERM) the command's whole process group is killed. An uninterruptible command
    (apt: a killed dpkg leaves the system half configured) runs to its end, and a SIGTERM that
    came meanwhile takes effect after it."""
    procs.require(argv[0])
    with subprocess.Popen(argv, cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                          start_new_session=True) as command:
        if interruptible:
            try:
                out, _ = command.communicate(timeout=timeout)
            except BaseException:
                os.killpg(command.pid, signal.SIGKILL)
                command.communicate()
                raise
        else:
            with sigterm_deferred():
                out, _ = command.communicate()
    if check and command.returncode != 0:
        raise AssertionError("%s ended with %d:\n%s" % (" ".join(argv), command.returncode, out))
    return command.returncode, out


@contextlib.contextmanager
def sigterm_deferred():
    """SIGTERM held back until the block ends."""
    came = []
    previous = signal.signal(signal.SIGTERM, lambda signum, frame: came.append(signum))
    try:
        yield
    finally:
        signal.signal(signal.SIGTERM, previous)
    if came and callable(previous):
        previous(came[0], None)


def package_state():
    """dpkg's status of the package: "" when it is unknown or purged."""
    status, out = run(["dpkg-query", "-W", "-f", "${db:Status-Abbrev}", PACKAGE], 30,
                      check=False)
    return out.strip() if status == 0 and not out.startswith("un") else ""


def source_files(source):
    """The tree's own files: tracked and new ones, without what git ignores (build folders)."""
    if os.path.isdir(os.path.join(source, ".git")) or os.path.isfile(
            os.path.join(source, ".git")):
        _, out = run(["git", "-C", source, "ls-files", "-z", "--cached", "--others",
                      "--exclude-standard"], 60)
        # A tracked file deleted in the work tree is listed too.
        return [name for name in out.split("\0")
                if name and os.path.lexists(os.path.join(source, name))]
    names = []
    for root, dirs, files in os.walk(source):
        dirs[:] = [d for d in dirs if not d.startswith("build") and d != ".git"]
        names += [os.path.relpath(os.path.join(root, f), source) for f in files]
    return names


def project_version(source):
    with open(os.path.join(source, "CMakeLists.txt")) as f:
        found = re.search(r"project\(\s*\w+\s+VERSION\s+([0-9.]+)", f.read())
    return found.group(1)


class PackageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = procs.Scratch("quorvale-package-")
        try:
            cls.build()
        except BaseException:
            cls.scratch.remove()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.scratch.remove()

    @classmethod
    def build(cls):
        tree = cls.tree = cls.scratch.mkdir("source")
        for name in source_files(SOURCE):
            target = os.path.join(tree, name)
            os.makedirs(os.path.dirname(target), exist_ok=True)
            shutil.copy2(os.path.join(SOURCE, name), target, follow_symlinks=False)
        cls.version = project_version(SOURCE)
        status, log = run(["dpkg-buildpackage", "-us", "-uc", "-b", "-j2"], 1500, cwd=tree,
                          check=False)
        with open(cls.scratch.file("build.log"), "w") as f:
            f.write(log)
        if status != 0:
            raise AssertionError("dpkg-buildpackage ended with %d:\n%s" % (status, log[-6000:]))
        arch = run(["dpkg", "--print-architecture"], 30)[1].strip()
        cls.deb = cls.scratch.file("%s_%s_%s.deb" % (PACKAGE, cls.version, arch))
        if not os.path.isfile(cls.deb):
            raise AssertionError("no %s after the build; the build made: %s" %
                                 (cls.deb, os.listdir(cls.scratch.path)))
        cls.unpacked = cls.scratch.mkdir("unpacked")
        run(["dpkg-deb", "-x", cls.deb, cls.unpacked], 60)

    def field(self, name):
        return run(["dpkg-deb", "-f", self.deb, name], 30)[1].strip()

    def unpacked_path(self, path):
        return os.path.join(self.unpacked, path.lstrip("/"))

    # --- the built package, before it is installed

    def test_control_fields(self):
        self.assertEqual(self.field("Package"), PACKAGE)
        self.assertEqual(self.field("Version"), self.version, "not the program's own version")
        self.assertEqual(self.field("Section"), "utils")
        depends = [d.strip() for d in self.field("Depends").split(",")]
        names = {re.split(r"[ (]", d, 1)[0] for d in depends}
        # The libraries come from the shared-library scan; the fonts from the package itself.
        for needed in ("libqt6widgets6", "libsndfile1", "libc6", "fonts-dejavu-core",
                       "fonts-liberation2"):
            self.assertIn(needed, names, "Depends: %s" % ", ".join(depends))
        # GNOME's notification area, suggested: it would bring GNOME Shell to other desktops.
        self.assertIn("gnome-shell-extension-appindicator",
                      [s.strip() for s in self.field("Suggests").split(",")])

    def test_contents(self):
        icons = ["/usr/share/icons/hicolor/%dx%d/apps/quorvale.png" % (s, s)
                 for s in (16, 32, 48, 256)]
        files = [LAUNCHER, PROGRAM_FOLDER + "/quorvale", PROGRAM_FOLDER + "/Readme.htm",
                 "/usr/share/applications/%s.desktop" % APP_ID,
                 "/usr/share/metainfo/%s.metainfo.xml" % APP_ID,
                 "/usr/share/man/man1/quorvale.1.gz", "/usr/share/doc/quorvale/copyright"]
        files += [PROGRAM_FOLDER + "/sounds/%s.wav" % s
                  for s in os.environ["QUORVALE_SOUNDS"].split()]
        for path in files + icons:
            self.assertTrue(os.path.isfile(self.unpacked_path(path)), "%s is missing" % path)
        for path in (LAUNCHER, PROGRAM_FOLDER + "/quorvale"):
            self.assertTrue(os.access(self.unpacked_path(path), os.X_OK), path)
        for path, size in zip(icons, (16, 32, 48, 256)):
            with open(self.unpacked_path(path), "rb") as f:
                header = f.read(24)
            self.assertEqual((int.from_bytes(header[16:20], "big"),
                              int.from_bytes(header[20:24], "big")), (size, size), path)
        _, listing = run(["dpkg-deb", "-c", self.deb], 30)
        self.assertNotIn("options.qv", listing)

    def test_lintian_clean(self):
        # Silent at every level, the experimental tags too: each tag that stays is overridden
        # with its reason in debian/quorvale.lintian-overrides.
        # Its tags go to standard output; run as root, it says so on standard error.
        done = subprocess.run(["lintian", "--pedantic", "--display-experimental", "--fail-on",
                               "error,warning,info,pedantic,experimental", self.deb],
                              timeout=600, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, text=True)
        self.assertEqual((done.returncode, done.stdout), (0, ""), done.stderr)

    def test_appstream_valid(self):
        metainfo = self.unpacked_path("/usr/share/metainfo/%s.metainfo.xml" % APP_ID)
        status, out = run(["appstreamcli", "validate", "--no-net", "--strict", metainfo], 120,
                          check=False)
        self.assertEqual(status, 0, out)
        # The tree as installed: the launchable desktop entry is where the data says.
        status, out = run(["appstreamcli", "validate-tree", "--no-net", "--strict",
                           self.unpacked], 120, check=False)
        self.assertEqual(status, 0, out)
        component = ElementTree.parse(metainfo).getroot()
        self.assertEqual(component.findtext("id"), APP_ID)
        self.assertEqual(component.findtext("launchable"), APP_ID + ".desktop")
        self.assertEqual(component.find("releases/release").get("version"), self.version,
                         "the newest release is not the program's version")

    def test_desktop_entry(self):
        entry = self.unpacked_path("/usr/share/applications/%s.desktop" % APP_ID)
        status, out = run(["desktop-file-validate", entry], 60, check=False)
        self.assertEqual((status, out), (0, ""))
        with open(entry) as f:
            lines = f.read().splitlines()
        self.assertIn("Exec=quorvale", lines)
        self.assertIn("Icon=quorvale", lines)
        # The installed program's window is checked against it below.
        self.assertEqual(len(startup_wm_classes(entry)), 1, lines)

    def test_manual_page(self):
        page = self.unpacked_path("/usr/share/man/man1/quorvale.1.gz")
        env = dict(os.environ, MANWIDTH="80", LC_ALL="C.UTF-8")
        done = subprocess.run(["man", "--warnings", "-l", page], env=env, timeout=60,
                              stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, text=True)
        self.assertEqual((done.returncode, done.stderr), (0, ""))
        for section in ("NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "NOTIFICATION AREA",
                        "FILES", "ENVIRONMENT"):
            self.assertRegex(done.stdout, r"(?m)^%s$" % section)
        for word in ("options.qv", "sounds/", "Readme.htm", "XDG_DATA_HOME", "QT_QPA_PLATFORM",
                     "QT_XCB_NO_MITSHM"):
            self.assertIn(word, done.stdout)
        with gzip.open(page, "rt") as f:
            title = f.readline()
        self.assertIn('"Quorvale %s"' % self.version, title)

    # --- installed, run, purged

    def test_autopkgtest(self):
        """The package's own tests (debian/tests) against this build, on this machine."""
        if shutil.which("autopkgtest") is None:
            self.skipTest("autopkgtest is not installed (./dev.sh test installs it)")
        with open(INSTALLED, "w") as f:
            f.write(PACKAGE + "\n")
        self.addCleanup(restore_packages)
        before = installed_packages()
        # It installs packages: not stopped halfway, but each test bounded by its own limit.
        status, out = run(["autopkgtest", "--timeout-test=900", self.deb, self.tree, "--",
                           "null"], None, check=False, interruptible=False)
        brought = installed_packages() - before
        with open(INSTALLED, "w") as f:
            f.write("".join(p + "\n" for p in sorted(brought | {PACKAGE})))
        with open(self.scratch.file("autopkgtest.log"), "w") as f:
            f.write(out)
        self.assertEqual(status, 0, out[-8000:])
        self.assertRegex(out, r"(?m)^installed-program +PASS$", out[-8000:])

    def test_install_run_purge(self):
        with open(INSTALLED, "w") as f:
            f.write(PACKAGE + "\n")
        self.addCleanup(restore_packages)
        status, out = apt("install", self.deb, check=False)
        brought = {p.split(":")[0] for p in listed(out, "NEW packages will be installed")}
        with open(INSTALLED, "w") as f:
            f.write("".join(p + "\n" for p in sorted(brought | {PACKAGE})))
        self.assertEqual(status, 0, out)
        self.assertEqual(package_state(), "ii")
        _, listing = run(["dpkg", "-L", PACKAGE], 30)
        # The first entry is "/.", the root folder itself.
        owned = [os.path.normpath(p) for p in listing.splitlines() if p.startswith("/")]
        self.assertIn(LAUNCHER, owned)

        with Desktop(tray=True) as desktop:
            program = Program(LAUNCHER, desktop)
            self.addCleanup(program.close)
            program.start()
            # Desktops match the window to its menu entry by this.
            entry = "/usr/share/applications/%s.desktop" % APP_ID
            self.assertIn(startup_wm_classes(entry)[0], desktop.x.class_of(program.main))
            working = os.path.join(program.scratch.home, ".local/share/quorvale")
            self.assertEqual(os.readlink("/proc/%d/exe" % program.pid),
                             PROGRAM_FOLDER + "/quorvale")
            self.assertEqual(os.readlink("/proc/%d/cwd" % program.pid), working)
            self.assertEqual(os.readlink(os.path.join(working, "sounds")),
                             PROGRAM_FOLDER + "/sounds")
            program.move(210, 130)
            program.close_window()
        self.assertEqual(os.path.getsize(os.path.join(working, "options.qv")), options.SIZE)
        record = options.read(os.path.join(working, "options.qv"))
        self.assertEqual((record.Left, record.Top), (210, 130))

        apt("purge", PACKAGE)
        self.assertEqual(package_state(), "")
        left = [p for p in owned if os.path.lexists(p) and not shared_folder(p)]
        self.assertEqual(left, [], "left behind by the purge")
        # The user's own files are the user's: the purge does not reach into homes.
        self.assertTrue(os.path.isfile(os.path.join(working, "options.qv")))


def installed_packages():
    """The names of the packages dpkg has installed."""
    _, out = run(["dpkg-query", "-W", "-f", "${db:Status-Abbrev} ${Package}\n"], 60)
    return {line.split()[1] for line in out.splitlines() if line.startswith("ii")}


def startup_wm_classes(entry):
    with open(entry) as f:
        return [line.split("=", 1)[1] for line in f.read().splitlines()
                if line.startswith("StartupWMClass=")]


def shared_folder(path):
    """A folder that another package also owns (/usr/share/man/man1 ...)."""
    if path == "/":
        return True
    if not os.path.isdir(path) or os.path.islink(path):
        return False
    status, _ = run(["dpkg-query", "-S", path], 30, check=False)
    return status == 0


def apt(*words, check=True):
    """apt-get's status and output."""
    return run(APT + list(words), None, env=dict(os.environ, DEBIAN_FRONTEND="noninteractive"),
               check=check, interruptible=False)


def listed(apt_output, heading):
    """The packages apt-get lists under a heading such as "NEW packages will be installed"."""
    found = re.search(r"^The following %s:\n((?:  .*\n)+)" % re.escape(heading), apt_output,
                      re.M)
    return set(found.group(1).split()) if found else set()


def restore_packages():
    """Purges the package and what its installation brought along, unless another package
    installed since then needs it. Not to be stopped halfway."""
    with sigterm_deferred():
        try:
            with open(INSTALLED) as f:
                brought = sorted(set(f.read().split()) - {PACKAGE})
        except FileNotFoundError:
            return
        if package_state():
            apt("purge", PACKAGE)
        if brought:
            _, plan = apt("purge", "--simulate", *brought)
            # A purge marks each name with "*".
            more = ({p.rstrip("*") for p in listed(plan, "packages will be REMOVED")} -
                    set(brought))
            if more:
                print("left installed, since %s need them: %s" % (" ".join(sorted(more)),
                                                                  " ".join(brought)),
                      file=sys.stderr)
            else:
                apt("purge", *brought)
        os.remove(INSTALLED)


class Terminated(Exception):
    """SIGTERM (a CTest timeout, a user's kill): a failure of the case, so cleanups run."""


def _terminate(signum, frame):
    raise Terminated("ended by signal %d" % signum)


def _try_lock(fd):
    try:
        fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        return True
    except BlockingIOError:
        return False


def main():
    global SOURCE
    if len(sys.argv) < 2 or sys.argv[1].startswith("-"):
        sys.exit("usage: test_package.py SOURCE_DIR [unittest options]")
    SOURCE = os.path.realpath(sys.argv.pop(1))
    if os.geteuid() != 0:
        skip("the package test installs and purges a system package: run it as root")
    for tool in ("dpkg-buildpackage", "dh", "lintian", "appstreamcli"):
        if shutil.which(tool) is None:
            skip("%s is not installed (./dev.sh test installs the declared tools)" % tool)
    # Held until this process ends.
    lock = os.open(LOCK, os.O_RDONLY | os.O_DIRECTORY)
    procs.wait_until(lambda: _try_lock(lock), 1800, "the other package test to end",
                     interval=1)
    if os.path.exists(INSTALLED):
        print("undoing the installation of a run that did not end", file=sys.stderr)
        restore_packages()
    if package_state():
        skip("the package %s is already on this machine (%s); this test would replace and "
             "purge it" % (PACKAGE, package_state()))
    signal.signal(signal.SIGTERM, _terminate)
    unittest.main(verbosity=2)


def skip(reason):
    print("SKIP: " + reason, file=sys.stderr)
    sys.exit(SKIP)


if __name__ == "__main__":
    main()
