"""Small trees of source files that the checks' tests run a checker over."""

import os
import subprocess
import sys
import tempfile


def write(root, files):
    """Writes each text of `files` at its path relative to `root`."""
    for rel, text in files.items():
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, 'w') as f:
            f.write(text)


def check(checker, files, prepare=None):
    """Runs `checker` over a fresh tree of `files` (after `prepare(root)`, when given); its exit
    status and standard error."""
    with tempfile.TemporaryDirectory() as root:
        write(root, files)
        if prepare:
            prepare(root)
        result = subprocess.run([sys.executable, checker, root], capture_output=True, text=True)
        return result.returncode, result.stderr
