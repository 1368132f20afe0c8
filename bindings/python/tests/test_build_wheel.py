"""The wheel that build_wheel.py writes: what pip reads in it, and its platform tag.

Needs the source tree (build_wheel.py beside tests/), Python 3.11 or later
(tomllib), cc, c++ and readelf; skipped otherwise.
"""

import base64
import hashlib
import shutil
import subprocess
import sys
import tempfile
import unittest
import zipfile
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent))
try:
    import build_wheel
except (ImportError, SystemExit):  # no tomllib before 3.11
    build_wheel = None


@unittest.skipUnless(build_wheel and all(shutil.which(t) for t in ("cc", "c++", "readelf")),
                     "needs build_wheel.py with Python 3.11+, cc, c++ and readelf")
class Wheel(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)

    def library(self, name, compiler, source):
        path = Path(self.dir.name) / name
        path.with_suffix(".src").write_text(source)
        subprocess.run([compiler, "-shared", "-fPIC", "-x", "c++" if compiler == "c++" else "c", "-o", str(path),
                        str(path.with_suffix(".src"))], check=True)
        return path

    def test_record_metadata_and_tags_are_what_pip_reads(self):
        lib = self.library("libquenfold.so.3", "cc", 'const char *quenfold_version(void) { return "3.3"; }\n')
        wheel = build_wheel.build(lib, HERE.parents[2] / "LICENSE", Path(self.dir.name) / "out")
        name, version, python, abi, platform = wheel.stem.split("-")
        self.assertEqual((name, python, abi), ("quenfold", "py3", "none"))
        with zipfile.ZipFile(wheel) as whl:
            info = f"quenfold-{version}.dist-info"
            # RECORD: every other file with its sha256 (URL-safe base64, unpadded) and size.
            record = whl.read(f"{info}/RECORD").decode().splitlines()
            self.assertIn(f"{info}/RECORD,,", record)
            listed = {}
            for line in record:
                path, digest, size = line.rsplit(",", 2)
                listed[path] = (digest, size)
            self.assertEqual(set(listed), set(whl.namelist()))
            for path, (digest, size) in listed.items():
                if path.endswith("/RECORD"):
                    continue
                data = whl.read(path)
                want = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
                self.assertEqual((digest, size), (f"sha256={want}", str(len(data))), path)
            self.assertIn("quenfold/__init__.py", listed)
            self.assertIn("quenfold/py.typed", listed)
            self.assertEqual(whl.read("quenfold/libquenfold.so.3"), lib.read_bytes())
            self.assertEqual(whl.getinfo("quenfold/libquenfold.so.3").external_attr >> 16, 0o100755)
            wheel_file = whl.read(f"{info}/WHEEL").decode()
            self.assertIn(f"Tag: {python}-{abi}-{platform}\n", wheel_file)
            self.assertIn("Root-Is-Purelib: false\n", wheel_file)
            metadata = whl.read(f"{info}/METADATA").decode()
            for field in ("Metadata-Version: 2.1", "Name: quenfold", f"Version: {version}", "Requires-Python: >=3.9"):
                self.assertIn(field + "\n", metadata)
            self.assertNotIn("example", metadata.split("\n\n")[0])  # no placeholder home page
        # The same inputs make the same bytes.
        again = build_wheel.build(lib, HERE.parents[2] / "LICENSE", Path(self.dir.name) / "again")
        self.assertEqual(again.read_bytes(), wheel.read_bytes())

    def test_manylinux_only_for_a_library_that_needs_glibc_alone(self):
        cases = [
            # (what the library needs, the tag's start)
            ("glibc 2.14's memcpy", "cc",
             "#include <string.h>\nvoid f(char *a, const char *b, unsigned long n) { memcpy(a, b, n); }\n",
             "manylinux_2_14_"),
            ("the C++ runtime", "c++", "#include <string>\nstd::string f(const char *s) { return s; }\n", "linux_"),
        ]
        for what, compiler, source, start in cases:
            with self.subTest(what):
                tag = build_wheel.platform_tag(self.library(f"lib{compiler}.so", compiler, source))
                self.assertTrue(tag.startswith(start), tag)


if __name__ == "__main__":
    unittest.main()
