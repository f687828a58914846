#!/usr/bin/python3
"""tools/check-declared.py fails on a script that imports a module, or names a program by its
absolute path, that dev-tools.txt does not declare, and passes on declared and own ones."""

import os
import subprocess
import tempfile
import unittest

ROOT = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
CHECK = os.path.join(ROOT, "tools", "check-declared.py")

# (name, file name, text, what must be reported as undeclared, or None: must pass). The paths of
# the undeclared programs are split so that the check of the tree does not find them here.
CASES = [
    ("module", "a.py", "import os\nimport frobmodule\n", "imports frobmodule"),
    ("from a module's part", "a.py", "from frobmodule.sub import x\n", "imports frobmodule"),
    ("module inside a function", "a.py", "def f():\n    import frobmodule.sub as s\n",
     "imports frobmodule"),
    ("python by its first line", "script", "#!/usr/bin/python3\nimport frobmodule\n",
     "imports frobmodule"),
    ("program in a shell script", "a.sh", "#!/bin/sh\nexec /usr/bin/" "frobnicate -x\n",
     "runs /usr/bin/" "frobnicate"),
    ("program in python", "a.py", "import subprocess\nsubprocess.run(['/sbin/" "frobnicate'])\n",
     "runs /sbin/" "frobnicate"),
    ("program in CMake", "CMakeLists.txt", "set(TOOL /usr/sbin/" "frobnicate)\n",
     "runs /usr/sbin/" "frobnicate"),
    ("declared and own only", "a.py",
     "#!/usr/bin/python3\nimport os, subprocess, Xlib, psutil\nfrom . import near\n"
     "from harness import procs\nsubprocess.run(['/usr/bin/python3', '/usr/bin/quorvale'])\n"
     "# /usr/share/frob/bin/frob and build/bin/frob are no system programs\n", None),
]


def check(*paths):
    return subprocess.run(["/usr/bin/python3", CHECK] + list(paths), capture_output=True,
                          text=True, timeout=60)


class TestCheckDeclared(unittest.TestCase):
    def test_undeclared_fail(self):
        with tempfile.TemporaryDirectory() as folder:
            for name, file_name, text, undeclared in CASES:
                with self.subTest(name):
                    path = os.path.join(folder, name.replace(" ", "-"), file_name)
                    os.makedirs(os.path.dirname(path))
                    with open(path, "w") as f:
                        f.write(text)
                    done = check(path)
                    if undeclared is None:
                        self.assertEqual(done.returncode, 0, done.stderr)
                    else:
                        self.assertEqual(done.returncode, 1, done.stdout + done.stderr)
                        self.assertIn("%s, which dev-tools.txt does not declare" % undeclared,
                                      done.stderr)


if __name__ == "__main__":
    unittest.main()
