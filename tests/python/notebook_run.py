"""The example notebook examples/design.ipynb runs from its first cell to its last without an
error, on nbconvert's executor and Debian's ipykernel, against the package of the build tree
(PYTHONPATH, which comes before any installed copy), and shows what a designer looks for: the
figures of a run as a table, the sweep's plot, the search's command and the column inline.

Usage: notebook_run.py BUILD_FOLDER (CTest runs it, not under the sanitizers: the module's
tests run every call it makes there).
"""

import os
import sys
import tempfile
import unittest

import nbformat
from nbconvert.preprocessors import ExecutePreprocessor

SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BUILD = os.path.abspath(sys.argv.pop(1)) if len(sys.argv) > 1 else os.path.join(SOURCE, "build")
NOTEBOOK = os.path.join(SOURCE, "examples", "design.ipynb")


class TheExampleNotebook(unittest.TestCase):
    def test_it_runs_to_its_end_on_the_built_module_and_shows_the_design(self):
        notebook = nbformat.read(NOTEBOOK, as_version=4)
        self.assertTrue(all(not cell.get("outputs") for cell in notebook.cells if cell.cell_type == "code"),
                        "the notebook is kept without outputs")
        # the module the kernel imports, said by a cell added at the end
        notebook.cells.append(nbformat.v4.new_code_cell("print(crtbeam.__file__)"))
        package = os.path.join(BUILD, "python")
        with tempfile.TemporaryDirectory() as folder:
            os.environ.update(PYTHONPATH=package, IPYTHONDIR=os.path.join(folder, "ipython"),
                              JUPYTER_RUNTIME_DIR=os.path.join(folder, "runtime"))
            executor = ExecutePreprocessor(timeout=120, kernel_name="python3")
            executor.preprocess(notebook, {"metadata": {"path": folder}})  # raises on any error
        outputs = [output for cell in notebook.cells if cell.cell_type == "code" for output in cell.outputs]
        self.assertFalse([o for o in outputs if o.output_type == "error"])
        shown = [o.data for o in outputs if o.output_type in ("execute_result", "display_data")]
        printed = "".join(o.text for o in outputs if o.output_type == "stream" and o.name == "stdout")
        self.assertTrue(printed.splitlines()[-1].startswith(os.path.join(package, "crtbeam") + os.sep),
                        printed)
        tables = [d["text/html"] for d in shown if "crtbeam-result" in d.get("text/html", "")]
        self.assertEqual(len(tables), 2)  # the run and the design found
        self.assertIn("minRadius", tables[0])
        self.assertTrue(any("image/svg+xml" in d for d in shown))  # a Result's column
        pictures = [d["image/png"] for d in shown if "image/png" in d]
        self.assertEqual(len(pictures), 2)  # the sweep's plot and the column
        self.assertIn("crtbeam run --lens", printed)


if __name__ == "__main__":
    unittest.main()
