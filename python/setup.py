"""Builds the package velquor with CMake from the repository around it.

    /usr/bin/python3 -m pip install --no-build-isolation ./python

runs CMake on the repository (-DVELQUOR_PYTHON=ON) for the interpreter
that runs pip, builds the extension velquor._velquor with the project's own
flags against its static library, and installs it with the package's
Python files. It needs CMake, a C++20 compiler, pybind11 and NumPy (Debian:
cmake g++ python3-dev python3-pybind11 pybind11-dev python3-numpy).
"""

import os
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

here = os.path.dirname(os.path.abspath(__file__))
root = os.path.dirname(here)


class CMakeBuild(build_ext):
    """Builds each extension as the CMake target velquor_python of the repository."""

    def build_extension(self, ext):
        build = os.path.join(os.path.abspath(self.build_temp), "cmake")
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL", "4")
        print(f"velquor: building the extension for {sys.executable}", flush=True)
        subprocess.run(["cmake", "-S", root, "-B", build, "-DCMAKE_BUILD_TYPE=Release", "-DVELQUOR_PYTHON=ON",
                        "-DVELQUOR_TESTS=OFF", "-DVELQUOR_INSTALL=OFF", f"-DPython_EXECUTABLE={sys.executable}"],
                       check=True)
        subprocess.run(["cmake", "--build", build, "--target", "velquor_python", "-j", jobs], check=True)
        built = os.path.join(build, "python", "velquor")
        module = next(f for f in os.listdir(built) if f.startswith("_velquor") and f.endswith(".so"))
        target = self.get_ext_fullpath(ext.name)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        self.copy_file(os.path.join(built, module), target)


setup(
    name="velquor",
    version="1.0.0",
    description="Adaptive Cash-Karp 5(4) ODE integration, the same bits on every machine; SciPy's solve_ivp interface",
    packages=["velquor"],
    ext_modules=[Extension("velquor._velquor", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
    python_requires=">=3.9",
    install_requires=["numpy"],
    zip_safe=False,
)
