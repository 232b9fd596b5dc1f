"""What `make test` runs against is the manylinux wheel it built, installed, and not the source tree.

The Makefile names that wheel in LEXORAN_WHEEL; without it (a run against a build directory, as
`make sanitize` does) there is no wheel to compare with and these checks are skipped. The module
is imported unconditionally: a suite that cannot import it fails."""

from __future__ import annotations

import importlib.metadata
import os
import re
import subprocess
import zipfile
from pathlib import Path

import pytest

import lexoran
import lexoran_dask
import lexoran_text

WHEEL = os.environ.get("LEXORAN_WHEEL")
SOURCE = Path(__file__).resolve().parents[1]
pytestmark = pytest.mark.skipif(not WHEEL, reason="LEXORAN_WHEEL names no installed wheel")

# The C library and the libraries every manylinux policy allows; libstdc++ is linked into the
# module so that an older libstdc++ on the user's system does not matter (libgcc_s, the unwinder the
# C library's frames use too, stays shared).
ALLOWED_NEEDED = {"libc.so.6", "libm.so.6", "libpthread.so.0", "libdl.so.2", "ld-linux-x86-64.so.2", "libgcc_s.so.1"}


@pytest.fixture(scope="module")
def installed() -> importlib.metadata.Distribution:
    return importlib.metadata.distribution("lexoran")


def installed_path(dist: importlib.metadata.Distribution, name: str) -> Path:
    """The absolute path of the distribution's file `name` (as its RECORD lists it)."""
    matches = [f for f in dist.files or [] if f.as_posix() == name or re.fullmatch(name, f.as_posix())]
    assert len(matches) == 1, f"{name!r} in the installed distribution: {matches}"
    return Path(matches[0].locate()).resolve()


def test_the_installed_distribution_is_the_manylinux_wheel(installed: importlib.metadata.Distribution) -> None:
    name = Path(WHEEL or "").name
    platform = re.fullmatch(r"lexoran-([^-]+)-cp312-cp312-(.+)\.whl", name)
    assert platform, name
    assert all(re.fullmatch(r"manylinux(_\d+_\d+|\d+)_x86_64", tag) for tag in platform[2].split(".")), name
    with zipfile.ZipFile(WHEEL or "") as wheel:
        wheel_tags = [line for line in wheel.read(f"lexoran-{platform[1]}.dist-info/WHEEL").decode().splitlines()
                      if line.startswith("Tag:")]
    installed_tags = [line for line in (installed.read_text("WHEEL") or "").splitlines() if line.startswith("Tag:")]
    assert installed_tags == wheel_tags
    assert installed.version == platform[1] == lexoran.__version__


@pytest.mark.parametrize(
    ("module", "record_name"),
    [
        (lexoran, r"lexoran\.cpython-312-x86_64-linux-gnu\.so"),
        (lexoran_dask, "lexoran_dask/__init__.py"),
        (lexoran_text, "lexoran_text/__init__.py"),
    ],
    ids=["lexoran", "lexoran_dask", "lexoran_text"],
)
def test_imported_packages_are_the_installed_ones(installed, module, record_name) -> None:
    assert Path(module.__file__).resolve() == installed_path(installed, record_name)


def test_the_wheel_ships_the_stubs_and_the_license(installed: importlib.metadata.Distribution) -> None:
    stubs = installed_path(installed, "lexoran-stubs/__init__.pyi")
    assert stubs.read_bytes() == (SOURCE / "stubs/lexoran-stubs/__init__.pyi").read_bytes()
    assert installed.metadata["License-Expression"] == "MIT"
    assert "the lexoran developers" in installed_path(installed, r"lexoran-[^/]+\.dist-info/licenses/LICENSE").read_text()


def test_the_module_needs_no_libstdcxx_of_the_system(installed: importlib.metadata.Distribution) -> None:
    module = installed_path(installed, r"lexoran\.cpython-312-x86_64-linux-gnu\.so")
    dynamic = subprocess.run(["readelf", "--dynamic", str(module)], capture_output=True, text=True, check=True).stdout
    needed = set(re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", dynamic))
    assert needed and needed <= ALLOWED_NEEDED, needed
