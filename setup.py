"""Builds the extension mio0._mio0 with CMake (python/CMakeLists.txt) for the
interpreter that runs this script; metadata is in pyproject.toml."""

import os
import pathlib
import re
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = pathlib.Path(__file__).resolve().parent


def project_version():
    """The suite's one version, from project() in CMakeLists.txt."""
    text = (ROOT / "CMakeLists.txt").read_text()
    return re.search(r"project\(\S+\s+VERSION\s+([0-9.]+)", text).group(1)


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        build = pathlib.Path(self.build_temp).resolve() / "cmake"
        configure = [
            "cmake", "-S", str(ROOT), "-B", str(build),
            "-DCMAKE_BUILD_TYPE=Release",
            "-DMIO0_PYTHON=ON", "-DMIO0_BUILD_TESTS=OFF", "-DMIO0_INSTALL=OFF",
            f"-DPython3_EXECUTABLE={sys.executable}",
        ]
        if shutil.which("ninja") and not (build / "CMakeCache.txt").exists():
            configure += ["-G", "Ninja"]
        subprocess.run(configure, check=True)
        jobs = ["--parallel", str(self.parallel)] if self.parallel else ["--parallel"]
        subprocess.run(["cmake", "--build", str(build), "--target", "mio0_python", *jobs], check=True)
        built = sorted((build / "python" / "mio0").glob("_mio0*"))
        if len(built) != 1:
            raise RuntimeError(f"expected one built module in {build / 'python' / 'mio0'}, found {built}")
        target = pathlib.Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built[0], target)


setup(
    version=project_version(),
    ext_modules=[Extension("mio0._mio0", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
)
