"""The examples run as their users run them and print what they promise."""

import os
import subprocess
import sys

import pytest

import velquor

EXAMPLES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "examples")

# script, arguments (a picture goes to the test's directory), a text its output must hold, a module it needs
CASES = [
    ("bouncing_ball.py", ["ball.png"], "8 impacts, largest error against the closed form", "matplotlib"),
    ("numba_rhs.py", [], "the same bits with the Python function", "numba"),
    ("ctypes_rhs.py", [], "successfully reached the end", None),
]


@pytest.mark.parametrize("script,arguments,expected,needs", CASES, ids=[c[0] for c in CASES])
def test_example(tmp_path, script, arguments, expected, needs):
    if needs:
        pytest.importorskip(needs)
    # The package the tests import, wherever the example runs.
    env = dict(os.environ, PYTHONPATH=os.path.dirname(os.path.dirname(os.path.abspath(velquor.__file__))))
    out = subprocess.run([sys.executable, os.path.join(EXAMPLES, script), *arguments], cwd=tmp_path, env=env,
                         check=True, capture_output=True, text=True, timeout=120).stdout
    assert expected in out
    for name in arguments:
        assert (tmp_path / name).stat().st_size > 10000
