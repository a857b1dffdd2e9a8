#!/usr/bin/env python3
"""The include check on small trees made for it: what it lets pass and what it names."""

import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "check_includes.py")


def run(root, *args):
    done = subprocess.run([sys.executable, SCRIPT, root, *args], capture_output=True, text=True)
    return done.returncode, done.stdout.splitlines()


class CheckIncludes(unittest.TestCase):
    def tree(self, files):
        root = tempfile.mkdtemp()
        self.addCleanup(lambda: subprocess.run(["rm", "-rf", root]))
        for path, text in files.items():
            os.makedirs(os.path.dirname(os.path.join(root, path)), exist_ok=True)
            with open(os.path.join(root, path), "w") as out:
                out.write(text)
        return root

    def test_downward_includes_pass(self):
        root = self.tree({
            "include/zemcore.h": "",
            "platform/paths.h": "",
            "engine/base/common.h": '#include "platform/paths.h"\n#include "zemcore.h"\n',
            "engine/api/name_exports.cpp": '#include "engine/base/common.h"\n#include "engine/context.h"\n',
            "engine/context.h": '#include "engine/base/common.h"\n',
            "runtime/krlib/krstring.h": '#include "engine/base/common.h"\n#include <string>\n',
            "runtime/shell/kernel.cpp": '#include "runtime/krlib/krstring.h"\n#include "ui_generated.h"\n',
            "runtime/main.cpp": '#include "runtime/shell/kernel.h"\n',
            "runtime/shell/kernel.h": "",
        })
        self.assertEqual(run(root), (0, []))

    def test_upward_includes_are_named_by_file_and_line(self):
        root = self.tree({
            "platform/paths.h": "",
            "platform/files.cpp": '// files\n#include "platform/paths.h"\n#include "engine/base/common.h"\n',
            "engine/base/common.h": "",
            "engine/base/datum.cpp": '#include "engine/context.h"\n',
            "engine/context.h": "",
            "runtime/forms/mask.h": "",
            "runtime/datasource/datasrc.h": '#include "runtime/krlib/krstring.h"\n\n  #  include "runtime/forms/mask.h"\n',
            "runtime/krlib/krstring.h": "",
        })
        code, lines = run(root)
        self.assertEqual(code, 1)
        self.assertEqual(len(lines), 3)
        self.assertTrue(lines[0].startswith("platform/files.cpp:3: includes engine/base/common.h"))
        self.assertTrue(lines[1].startswith("engine/base/datum.cpp:1: includes engine/context.h"))
        self.assertTrue(lines[2].startswith("runtime/datasource/datasrc.h:3: includes runtime/forms/mask.h"))
        # Each area alone.
        self.assertEqual(run(root, "--scope", "platform")[1], lines[:1])
        self.assertEqual(run(root, "--scope", "engine")[1], lines[1:2])
        self.assertEqual(run(root, "--scope", "runtime")[1], lines[2:])

    def test_units_that_include_each_other(self):
        root = self.tree({
            "runtime/forms/a.h": "", "runtime/forms/a.cpp": '#include "runtime/forms/a.h"\n#include "b.h"\n',
            "runtime/forms/b.h": "", "runtime/forms/b.cpp": '#include "runtime/forms/b.h"\n\n#include "a.h"\n',
            # One way only is no circle.
            "runtime/forms/c.h": "", "runtime/forms/c.cpp": '#include "runtime/forms/a.h"\n',
        })
        code, lines = run(root)
        self.assertEqual(code, 1)
        self.assertEqual(lines, ["runtime/forms/a.cpp:2: includes runtime/forms/b.h while "
                                 "runtime/forms/b.cpp:3 includes runtime/forms/a.h"])
        self.assertEqual(run(root, "--scope", "engine"), (0, []))

    def test_a_missing_root_is_an_error(self):
        code, _ = run(os.path.join(tempfile.gettempdir(), "no-such-tree-for-the-include-check"))
        self.assertEqual(code, 2)


if __name__ == "__main__":
    unittest.main()
