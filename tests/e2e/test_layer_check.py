"""scripts/check-layers on small source trees: every include of a higher, peer
or unknown folder and every include cycle is named by file and line."""
import pathlib
import subprocess

ROOT = pathlib.Path(__file__).resolve().parents[2]
SCRIPT = ROOT / "scripts" / "check-layers"

README = """# layers
## Layers
1. low: the bottom
2. mid, side: peers
3. top: the top
4. main.cpp: wires it all
## Other
5. ignored: not a layer
"""


def check(tmp_path, files):
    (tmp_path / "README.md").write_text(README)
    for name, text in files.items():
        path = tmp_path / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text)
    run = subprocess.run([str(SCRIPT), str(tmp_path)], capture_output=True, text=True, timeout=30)
    return run.returncode, run.stdout.splitlines()


def test_downward_includes_pass(tmp_path):
    code, lines = check(tmp_path, {
        "low/a.h": "#pragma once\n#include <vector>\n",
        "low/a.cpp": '#include "low/a.h"\n',
        "mid/b.h": '#include "low/a.h"\n',
        "side/c.cpp": '#include "low/a.h"\n',
        "top/d.cpp": '#include "mid/b.h"\n#include "side/c.h"\n',
        "main.cpp": '#include "top/d.h"\n',
    })
    assert (code, lines) == (0, [])


def test_every_offending_include_is_named(tmp_path):
    code, lines = check(tmp_path, {
        "low/a.cpp": '#include "low/a.h"\n\n#include "top/d.h"\n',
        "mid/b.h": '#include "side/c.h"\n#include "ignored/x.h"\n',
        "odd/e.h": '#include "low/a.h"\n',
        "top/d.cpp": '#include "d.h"\n',  # its own folder
    })
    assert code == 1
    assert lines == [
        "src/low/a.cpp:3: includes top/d.h: top is a higher layer of low",
        "src/mid/b.h:1: includes side/c.h: side is a peer of mid",
        "src/mid/b.h:2: includes ignored/x.h of ignored, which is not in the layer list",
        "src/odd/e.h:1: folder odd is not in the layer list",
    ]


def test_include_cycles_are_named_with_their_links(tmp_path):
    code, lines = check(tmp_path, {
        "low/a.h": '#include "low/b.h"\n',
        "low/b.cpp": '#include "low/b.h"\n#include "low/a.h"\n',
        "low/c.h": '#include "d.h"\n',
        "low/d.h": '\n#include "low/c.h"\n',
    })
    assert code == 1
    assert lines == [
        "include cycle between low/a, low/b: src/low/a.h:1, src/low/b.cpp:2",
        "include cycle between low/c, low/d: src/low/c.h:1, src/low/d.h:2",
    ]


def test_the_tree_keeps_the_rule():
    run = subprocess.run([str(SCRIPT)], capture_output=True, text=True, timeout=60)
    assert (run.returncode, run.stdout) == (0, "")
