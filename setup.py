"""setuptools' part of the Python package crtbeam (pyproject.toml holds its metadata).

The native module and the plot module come from the project's CMake: configured in a tree of
its own (build/python-package of the source tree, with the tests left out) or built in
the tree that CRTBEAM_BUILD_DIR names (a tree configured already, such as build/ of `make`,
whose built targets are reused), then installed from it as the component "python" with
`cmake --install --strip`, whose native files go into the wheel beside the package's Python
files. setuptools' own files go into setuptools/ of that tree. CMAKE_ARGS adds options to
the configuration of a new tree and CMAKE_BUILD_PARALLEL_LEVEL sets the build's jobs (default:
every processor). Nothing is downloaded: the compiler, CMake and the libraries are the
system's (scripts/setup.sh installs them).
"""

import os
import re
import shlex
import shutil
import subprocess
import sys
import sysconfig
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

SOURCE = Path(__file__).resolve().parent


def version() -> str:
    """The project's version, as CMakeLists.txt declares it."""
    text = (SOURCE / "CMakeLists.txt").read_text(encoding="utf-8")
    return re.search(r"project\(crtbeam\s+VERSION\s+([0-9.]+)", text).group(1)


def build_tree() -> Path:
    given = os.environ.get("CRTBEAM_BUILD_DIR")
    return Path(given).resolve() if given else SOURCE / "build" / "python-package"


def cached_source(tree: Path):
    """The source folder a configured tree was made from, or None for a tree not configured."""
    cache = tree / "CMakeCache.txt"
    if not cache.exists():
        return None
    found = re.search(r"^CMAKE_HOME_DIRECTORY:INTERNAL=(.*)$", cache.read_text(errors="replace"),
                      re.MULTILINE)
    return Path(found.group(1)).resolve() if found else None


class CMakeExtension(Extension):
    """An extension module that CMake builds."""

    def __init__(self, name: str):
        super().__init__(name, sources=[])


class CMakeBuild(build_ext):
    """Builds the native files with CMake and puts them into the package."""

    def build_extension(self, ext: Extension) -> None:
        tree = build_tree()
        source = cached_source(tree)
        if source is None:
            configure = ["cmake", "-S", str(SOURCE), "-B", str(tree),
                         "-DCMAKE_BUILD_TYPE=RelWithDebInfo", f"-DPython3_EXECUTABLE={sys.executable}",
                         "-DCRTBEAM_TESTS=OFF", "-DCRTBEAM_BENCH=OFF"]
            configure += shlex.split(os.environ.get("CMAKE_ARGS", ""))
            subprocess.run(configure, check=True)
        elif source != SOURCE:
            raise RuntimeError(f"the build tree {tree} is of the source tree {source}, not {SOURCE}")
        command = ["cmake", "--build", str(tree), "--target", "_crtbeam", "crtbeam_plots"]
        if "CMAKE_BUILD_PARALLEL_LEVEL" not in os.environ:
            command += ["--parallel", str(len(os.sched_getaffinity(0)) or 1)]
        subprocess.run(command, check=True)
        staged = tree / "setuptools" / "staged"
        shutil.rmtree(staged, ignore_errors=True)
        subprocess.run(["cmake", "--install", str(tree), "--prefix", str(staged), "--component", "python",
                        "--strip"], check=True, stdout=subprocess.DEVNULL)
        natives = sorted(staged.glob("**/crtbeam/_crtbeam*.so"))
        if len(natives) != 1:
            raise RuntimeError(f"cmake --install put {len(natives)} native modules into {staged}")
        native = natives[0]
        suffix = sysconfig.get_config_var("EXT_SUFFIX")
        if not native.name.endswith(suffix):
            raise RuntimeError(f"{native.name} is built for another Python than this one ({suffix})")
        target = Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(native, target)
        for module in native.parent.glob("*.so"):
            if module != native:
                shutil.copyfile(module, target.parent / module.name)


def setuptools_folder() -> str:
    """Where setuptools keeps its own files (build/, egg-info): inside the build tree, so that a
    build writes nothing into the source tree but under build/."""
    folder = build_tree() / "setuptools"
    folder.mkdir(parents=True, exist_ok=True)
    try:
        return str(folder.relative_to(SOURCE))
    except ValueError:
        return str(folder)


setup(
    version=version(),
    ext_modules=[CMakeExtension("crtbeam._crtbeam")],
    cmdclass={"build_ext": CMakeBuild},
    options={"build": {"build_base": os.path.join(setuptools_folder(), "build")},
             "egg_info": {"egg_base": setuptools_folder()}},
)
