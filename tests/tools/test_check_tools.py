#!/usr/bin/python3
"""tools/check-tools.py fails on a script that runs a command or imports a module that
dev-tools.txt does not declare, wherever in the script it is run, and passes on the tree."""

import os
import subprocess
import tempfile
import unittest

ROOT = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
CHECK = os.path.join(ROOT, "tools", "check-tools.py")

# (name, file name, text, the undeclared name that must be reported, or None: must pass)
CASES = [
    ("shell command", "a.sh", "#!/bin/sh\nfrobnicate --all\n", "frobnicate"),
    ("shell pipe", "a.sh", "#!/bin/sh\nls | frobnicate\n", "frobnicate"),
    ("shell and-list", "a.sh", "#!/bin/sh\ntrue && frobnicate\n", "frobnicate"),
    ("shell substitution", "a.sh", '#!/bin/bash\nx=$(frobnicate)\necho "$x"\n', "frobnicate"),
    ("shell quoted substitution", "a.sh", '#!/bin/bash\necho "now $(frobnicate -q)"\n',
     "frobnicate"),
    ("shell condition", "a.sh", "#!/bin/bash\nif frobnicate; then echo; fi\n", "frobnicate"),
    ("shell continued line", "a.sh", "#!/bin/bash\ntrue \\\n    && frobnicate\n",
     "frobnicate"),
    ("shell after env", "a.sh", "#!/bin/bash\nenv -u HOME A=1 frobnicate\n", "frobnicate"),
    ("shell in a function", "a.sh", "#!/bin/bash\nf() {\n    frobnicate\n}\nf\n", "frobnicate"),
    ("shell by shebang", "script", "#!/usr/bin/env bash\nfrobnicate\n", "frobnicate"),
    ("shell loop on one line", "a.sh", "#!/bin/bash\nfor w in a b; do frobnicate; done\n",
     "frobnicate"),
    ("shell case branch", "a.sh",
     "#!/bin/bash\ncase $1 in\n-h | --help) frobnicate ;;\nesac\n", "frobnicate"),
    ("shell after arithmetic", "a.sh", "#!/bin/bash\nn=$(( n + 1 )) && frobnicate\n",
     "frobnicate"),
    ("shell after a redirection", "a.sh", "#!/bin/bash\nfrobnicate 2>&1 {fd}<&- >/dev/null\n",
     "frobnicate"),
    ("shell redirections and patterns only", "a.sh",
     "#!/bin/bash\nexec {fd}<> <(:)\nsort 2>&1 {fd}<&- &\ncase $k in Pss:) n=$((n + 1));;"
     " Private_Clean:|Private_Dirty:) m=1;; esac\ncase $1 in\n-h | --help) echo ;;\n"
     "*) exit 2 ;;\nesac\n", None),
    ("shell declared only", "a.sh",
     "#!/bin/bash\n# frobnicate in a comment\nlist=(frobnicate x)\nhelper() { grep -q x; }\n"
     "case $1 in\nrun) helper ;;\n*) echo 'frobnicate' ;;\nesac\nfor w in frobnicate; do\n"
     "    sort\ndone\ncat <<EOF\nfrobnicate\nEOF\n[[ -n $x ]] && echo \"$((1 + 2))\"\n", None),
    ("python subprocess", "a.py", "import subprocess\nsubprocess.run(['frobnicate', '-x'])\n",
     "frobnicate"),
    ("python shell script", "a.py",
     "def go(group):\n    group.start(['sh', '-c', 'sleep 1; frobnicate --now'])\n",
     "frobnicate"),
    ("python named list", "a.py",
     "import subprocess\nargv = ['frobnicate']\nsubprocess.Popen(argv + ['x'])\n", "frobnicate"),
    ("python wrapper", "a.py",
     "import subprocess\nsubprocess.run(['unshare', '--mount', '--', 'frobnicate'])\n",
     "frobnicate"),
    ("python which", "a.py", "import shutil\nshutil.which('frobnicate')\n", "frobnicate"),
    ("python exec", "a.py", "import os\nos.execvp('frobnicate', ['frobnicate'])\n",
     "frobnicate"),
    ("python module", "a.py", "import os\nimport frobmodule\n", "frobmodule"),
    ("python from module", "a.py", "from frobmodule.sub import x\n", "frobmodule"),
    ("python declared only", "a.py",
     "import subprocess, Xlib, psutil\nsubprocess.run(['Xvfb', ':5'])\n"
     "subprocess.run(['frobnicate'])  # check-tools: not a tool\n", None),
    ("c++ process", os.path.join("tests", "tst_x.cpp"),
     'void f(QProcess &p) { p.start(u"frobnicate"_s, {}); }\n', "frobnicate"),
]


def check(*paths):
    return subprocess.run(["/usr/bin/python3", CHECK] + list(paths), capture_output=True,
                          text=True, timeout=120)


class TestCheckTools(unittest.TestCase):
    def test_undeclared_tools_fail(self):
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

    def test_the_tree_passes(self):
        done = check()
        self.assertEqual(done.returncode, 0, done.stderr)


if __name__ == "__main__":
    unittest.main()
