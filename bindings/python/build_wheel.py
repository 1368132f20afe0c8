"""Writes the module's wheel, with the library it loads inside, using only the standard library.

    python3 build_wheel.py LIBRARY LICENSE OUTDIR

LIBRARY is a built libquenfold.so.3; the wheel holds it as quenfold/libquenfold.so.3,
beside the module, which loads it when neither QUENFOLD_LIBRARY nor the system
gives one. Prints the wheel's path.

A wheel is a zip: the package's files, then NAME-VERSION.dist-info/ with
METADATA (from pyproject.toml and README.md), WHEEL (its tags) and RECORD
(every file's sha256 and size). The module is pure Python and loads the library
with ctypes, so one wheel serves every CPython 3 (py3-none); the platform tag
says which systems the library runs on (see platform_tag).
"""

from __future__ import annotations

import base64
import hashlib
import os
import re
import subprocess
import sys
import sysconfig
import time
import zipfile
from pathlib import Path

try:
    import tomllib
except ImportError:  # before 3.11
    sys.exit("build_wheel.py: needs Python 3.11 or later (tomllib) to read pyproject.toml")

HERE = Path(__file__).resolve().parent
SONAME = "libquenfold.so.3"

# Libraries every glibc system has, which a manylinux wheel may need from the
# system: the C library and its parts, and GCC's unwinder.
SYSTEM_LIBRARIES = re.compile(r"(libc|libm|libdl|librt|libpthread)\.so\.\d+|libgcc_s\.so\.1|ld-linux[-\w.]*\.so\.\d+")


def platform_tag(library: Path) -> str:
    """manylinux_2_N_ARCH when the library needs nothing from the system but
    glibc 2.N or older (the wheel build links the C++ runtime in); otherwise
    linux_ARCH, the tag of a wheel for the systems like the one it was built on."""
    arch = sysconfig.get_platform().split("-", 1)[1].replace("-", "_").replace(".", "_")
    dynamic = subprocess.run(["readelf", "--wide", "--dynamic", "--version-info", str(library)],
                             check=True, capture_output=True, text=True).stdout
    needed = re.findall(r"\(NEEDED\)\s+Shared library: \[([^]]+)\]", dynamic)
    glibc = [tuple(map(int, v.split("."))) for v in re.findall(r"Name: GLIBC_(\d+\.\d+(?:\.\d+)?)\b", dynamic)]
    foreign = [n for n in needed if not SYSTEM_LIBRARIES.fullmatch(n)]
    # Versions of other libraries (the C++ runtime's GLIBCXX_ and CXXABI_, say).
    others = set(re.findall(r"Name: ((?!GLIBC_|QUENFOLD_)[A-Z]+_[\d.]+)", dynamic))
    if foreign or others or not glibc:
        return f"linux_{arch}"
    major, minor = max(glibc)[:2]
    return f"manylinux_{major}_{minor}_{arch}"


def metadata(project: dict) -> str:
    lines = [
        "Metadata-Version: 2.1",
        f"Name: {project['name']}",
        f"Version: {project['version']}",
        f"Summary: {project['description']}",
        f"Keywords: {','.join(project.get('keywords', []))}",
        f"License: {project['license']['text']}",
        f"Requires-Python: {project['requires-python']}",
    ]
    lines += [f"Classifier: {c}" for c in project.get("classifiers", [])]
    lines += [f"Project-URL: {k}, {v}" for k, v in project.get("urls", {}).items()]
    lines.append("Description-Content-Type: text/markdown")
    readme = (HERE / project["readme"]).read_text(encoding="utf-8")
    return "\n".join(lines) + "\n\n" + readme


def record_line(name: str, data: bytes) -> str:
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode("ascii")
    return f"{name},sha256={digest},{len(data)}"


def build(library: Path, license_file: Path, outdir: Path) -> Path:
    project = tomllib.loads((HERE / "pyproject.toml").read_text(encoding="utf-8"))["project"]
    name, version = project["name"], project["version"]
    module = HERE / "src" / "quenfold"
    stated = re.search(r'^__version__ = "([^"]+)"$', (module / "__init__.py").read_text(encoding="utf-8"), re.M)
    if not stated or stated.group(1) != version:
        sys.exit(f"build_wheel.py: the module says version {stated and stated.group(1)}, pyproject.toml {version}")
    tag = f"py3-none-{platform_tag(library)}"
    info = f"{name}-{version}.dist-info"
    # (name in the wheel, contents, executable)
    files = [(f"quenfold/{p.name}", p.read_bytes(), False) for p in sorted(module.iterdir())
             if p.is_file() and p.suffix in (".py", ".typed")]
    files.append((f"quenfold/{SONAME}", library.read_bytes(), True))
    files.append((f"{info}/LICENSE", license_file.read_bytes(), False))
    files.append((f"{info}/METADATA", metadata(project).encode("utf-8"), False))
    wheel = f"Wheel-Version: 1.0\nGenerator: quenfold build_wheel.py\nRoot-Is-Purelib: false\nTag: {tag}\n"
    files.append((f"{info}/WHEEL", wheel.encode("ascii"), False))
    files.append((f"{info}/top_level.txt", b"quenfold\n", False))
    record = "".join(record_line(n, d) + "\n" for n, d, _ in files) + f"{info}/RECORD,,\n"
    files.append((f"{info}/RECORD", record.encode("utf-8"), False))

    # The same inputs make the same bytes: every entry dated SOURCE_DATE_EPOCH, or 1980.
    stamp = time.gmtime(max(int(os.environ.get("SOURCE_DATE_EPOCH", 315532800)), 315532800))[:6]
    outdir.mkdir(parents=True, exist_ok=True)
    path = outdir / f"{name}-{version}-{tag}.whl"
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as whl:
        for entry, data, executable in files:
            zinfo = zipfile.ZipInfo(entry, date_time=stamp)
            zinfo.external_attr = (0o100755 if executable else 0o100644) << 16
            zinfo.compress_type = zipfile.ZIP_DEFLATED
            whl.writestr(zinfo, data)
    return path


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit(__doc__.split("\n\n")[1])
    print(build(Path(sys.argv[1]), Path(sys.argv[2]), Path(sys.argv[3])))
