"""The package crtbeam installed as a user installs it, each copy imported from outside the
source and build trees: `cmake --install` of the build's component python into a prefix, and
`pip install --no-build-isolation --no-index` of the source tree into a virtual environment that
sees the system's packages (NumPy), with the build reused (CRTBEAM_BUILD_DIR) rather than the
project compiled again; and the source distribution holds every file of the source tree.

Usage: package_install.py BUILD_FOLDER (CTest runs it, not under the sanitizers: the installed
copies are the build's own files, which the module's tests exercise there).
"""

import glob
import json
import os
import subprocess
import sys
import sysconfig
import tarfile
import tempfile
import unittest

SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BUILD = os.path.abspath(sys.argv.pop(1)) if len(sys.argv) > 1 else os.path.join(SOURCE, "build")

# What an installed copy says of itself: where it lies, its version, a figure and a picture
# drawn by the plot module it finds.
PROBE = """
import json, crtbeam
r = crtbeam.run(lens=0.1)
picture = r.column(size=(300, 200), format="png")
try:
    from importlib.metadata import version
    installed = version("crtbeam")
except Exception:
    installed = None
print(json.dumps({"file": crtbeam.__file__, "version": crtbeam.__version__, "installed": installed,
                  "minRadius": r.minRadius, "picture": picture[:8].hex(), "size": len(picture)}))
"""


def environment(**extra):
    """This process's environment without the build tree's package on the path."""
    env = {k: v for k, v in os.environ.items() if k not in ("PYTHONPATH", "PYTHONHOME")}
    env.update(PIP_NO_INPUT="1", PIP_DISABLE_PIP_VERSION_CHECK="1", **extra)
    return env


def run(command, **options):
    completed = subprocess.run(command, capture_output=True, text=True, **options)
    if completed.returncode != 0:
        raise AssertionError(f"{command} ended with {completed.returncode}:\n{completed.stdout}\n"
                             f"{completed.stderr}")
    return completed.stdout


def probe(python, folder, env):
    return json.loads(run([python, "-c", PROBE], cwd=folder, env=env).splitlines()[-1])


class InstalledPackages(unittest.TestCase):
    def check_probe(self, answer, home):
        self.assertTrue(os.path.realpath(answer["file"]).startswith(os.path.realpath(home) + os.sep),
                        answer["file"])
        self.assertEqual(answer["minRadius"], 6.5384243e-06)
        self.assertEqual(answer["picture"], b"\x89PNG\r\n\x1a\n".hex())
        self.assertGreater(answer["size"], 1000)

    def test_cmake_install_puts_a_whole_package_under_the_prefix(self):
        with tempfile.TemporaryDirectory() as prefix:
            run(["cmake", "--install", BUILD, "--prefix", prefix, "--component", "python"])
            packages = glob.glob(os.path.join(prefix, "**", "crtbeam", "__init__.py"), recursive=True)
            self.assertEqual(len(packages), 1, packages)
            folder = os.path.dirname(os.path.dirname(packages[0]))
            # the package alone, without the program's tree beside it
            self.assertEqual(sorted(os.listdir(prefix)), ["lib"])
            answer = probe(sys.executable, prefix, environment(PYTHONPATH=folder))
            self.check_probe(answer, folder)

    def test_pip_installs_the_package_offline_into_a_virtual_environment(self):
        with tempfile.TemporaryDirectory() as folder:
            venv = os.path.join(folder, "venv")
            run([sys.executable, "-m", "venv", "--system-site-packages", "--without-pip", venv])
            python = os.path.join(venv, "bin", "python")
            env = environment(CRTBEAM_BUILD_DIR=BUILD)
            run([python, "-m", "pip", "install", "--no-build-isolation", "--no-index", "--no-cache-dir",
                 SOURCE], cwd=folder, env=env)
            answer = probe(python, folder, environment())
            self.check_probe(answer, venv)
            self.assertEqual(answer["installed"], answer["version"])
            site = run([python, "-c", "import sysconfig; print(sysconfig.get_paths()['platlib'])"],
                       env=environment()).strip()
            files = sorted(os.listdir(os.path.join(site, "crtbeam")))
            suffix = sysconfig.get_config_var("EXT_SUFFIX")
            for name in ("__init__.py", "__init__.pyi", "_api.py", "dask.py", "py.typed",
                         "_crtbeam" + suffix, "crtbeam_plots.so"):
                self.assertIn(name, files)
            run([python, "-m", "pip", "uninstall", "--yes", "crtbeam"], env=env)
            self.assertFalse(os.path.exists(os.path.join(site, "crtbeam")))

    def test_the_source_distribution_holds_the_source_tree(self):
        with tempfile.TemporaryDirectory() as folder:
            run([sys.executable, "-m", "build", "--no-isolation", "--sdist", "--outdir", folder, SOURCE],
                cwd=folder, env=environment(CRTBEAM_BUILD_DIR=BUILD))
            (archive,) = glob.glob(os.path.join(folder, "crtbeam-*.tar.gz"))
            with tarfile.open(archive) as tar:
                top = os.path.basename(archive)[:-len(".tar.gz")]
                held = {name[len(top) + 1:] for name in tar.getnames()}
        expected = {"CMakeLists.txt", "CMakePresets.json", "Makefile", "README.md", "pyproject.toml",
                    "setup.py", "MANIFEST.in", "package.json", "package-lock.json"}
        for part in ("src", "cmake", "fonts", "manual", "scripts", "tests", "bench", "fuzz", "docs",
                     "examples"):
            for where, folders, names in os.walk(os.path.join(SOURCE, part)):
                folders[:] = [f for f in folders if f != "__pycache__"]
                expected.update(os.path.relpath(os.path.join(where, name), SOURCE) for name in names
                                if not name.endswith((".pyc", ".so")))
        self.assertEqual(sorted(expected - held), [])


if __name__ == "__main__":
    unittest.main()
