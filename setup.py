"""Builds the datamatrix2d Python package: the extension through CMake (the whole repository is
configured with DM_PYTHON=ON and only the extension's target is built), the Python modules
from python/datamatrix2d.

    /usr/bin/python3 -m venv --system-site-packages ENV
    ENV/bin/pip install --no-build-isolation .

Needs cmake, ninja, a C++20 compiler, pybind11-dev, python3-dev, libpng-dev and libjpeg-dev.
CMAKE_BUILD_PARALLEL_LEVEL sets the build's jobs (default 4).
"""

import os
import re
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = Path(__file__).resolve().parent


def project_version():
    text = (ROOT / "CMakeLists.txt").read_text()
    return re.search(r"project\(datamatrix2d VERSION ([0-9.]+)", text).group(1)


class CMakeExtension(Extension):
    def __init__(self, name, target):
        super().__init__(name, sources=[])
        self.target = target


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        out = Path(self.get_ext_fullpath(ext.name)).resolve().parent
        out.mkdir(parents=True, exist_ok=True)
        build = Path(self.build_temp).resolve() / "cmake"
        build.mkdir(parents=True, exist_ok=True)
        configure = [
            "cmake", "-S", str(ROOT), "-B", str(build), "-G", "Ninja",
            "-DCMAKE_BUILD_TYPE=Release",
            "-DDM_PYTHON=ON", "-DDM_TESTS=OFF", "-DDM_BENCH=OFF", "-DDM_TOOLS=ON",
            f"-DPython_EXECUTABLE={sys.executable}",
            f"-DCMAKE_LIBRARY_OUTPUT_DIRECTORY={out}",
        ]
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL", "4")
        subprocess.run(configure, check=True, stdout=subprocess.DEVNULL)
        subprocess.run(["cmake", "--build", str(build), "--target", ext.target, "-j", jobs],
                       check=True)


setup(
    name="datamatrix2d",
    version=project_version(),
    description="Reads Data Matrix (ECC200) symbols in images",
    python_requires=">=3.9",
    package_dir={"": "python"},
    packages=["datamatrix2d"],
    ext_modules=[CMakeExtension("datamatrix2d._datamatrix2d", "_datamatrix2d")],
    cmdclass={"build_ext": CMakeBuild},
    install_requires=[],
    extras_require={"test": ["pytest", "numpy", "Pillow"], "dask": ["distributed"]},
    zip_safe=False,
)
