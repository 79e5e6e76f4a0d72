// The program's three forms: the input form with the twelve parameters of the column, the
// file-name dialog that opens the results file and the lens-position prompt; where each is
// shown, and how their fields are read back.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "forms/form_editor.hpp"
#include "forms/form_template.hpp"
#include "engine/classic/formulas/input_parameters.hpp"

namespace crtbeam::terminal {
class Console;
}  // namespace crtbeam::terminal
namespace crtbeam::files {
class ResultsFile;
}  // namespace crtbeam::files

namespace crtbeam::forms {

FormTemplate makeInputForm();
FormTemplate makeFileNameDialog();
FormTemplate makeLensPositionPrompt();

// The templates of one run, created with their default texts; the editor keeps the user's
// edits in them, so a form shown again shows the values last typed.
struct ProgramForms {
  FormTemplate inputForm = makeInputForm();
  FormTemplate fileNameDialog = makeFileNameDialog();
  FormTemplate lensPositionPrompt = makeLensPositionPrompt();
};

// The editor's arguments for showing a form.
struct FormPlacement {
  std::int16_t rows;
  std::int16_t width;
  std::int16_t screenRow;
  std::int16_t screenColumn;
  std::int16_t colour;
};

inline constexpr FormPlacement kInputFormPlacement{21, 61, 3, 10, 0x001F};
inline constexpr FormPlacement kFileNameDialogPlacement{9, 34, 10, 25, 0x011F};
inline constexpr FormPlacement kLensPositionPromptPlacement{1, 62, 25, 7, 0x001F};

// The form row of the input form's exit field ("ВЫХОД"), which is also its exit code.
inline constexpr int kInputFormExitRow = 19;

// Each shows its form and returns the editor's exit code: 0 Esc, the cursor's form row for
// Enter, that row plus 100 for a resumable exit.
int showForm(FormEditor& editor, FormTemplate& form, const FormPlacement& placement);
int showInputForm(FormEditor& editor, FormTemplate& inputForm);
int showFileNameDialog(FormEditor& editor, FormTemplate& fileNameDialog);
int showLensPositionPrompt(FormEditor& editor, FormTemplate& lensPositionPrompt);

// Where a number stands in the input form: row and first column counted from 1.
struct InputField {
  int row;
  int firstColumn;
  int width;
  int impliedDecimals;
  float formulas::InputParameters::*parameter;
};

inline constexpr std::array<InputField, 12> kInputFormFields = {{
    {5, 47, 4, 0, &formulas::InputParameters::j},
    {6, 48, 5, 4, &formulas::InputParameters::R0},
    {7, 48, 4, 0, &formulas::InputParameters::Ua},
    {8, 51, 3, 1, &formulas::InputParameters::RkRa},
    {9, 48, 4, 0, &formulas::InputParameters::TK},
    {10, 48, 4, 3, &formulas::InputParameters::Z0},
    {11, 48, 4, 3, &formulas::InputParameters::Rc},
    {12, 47, 4, 4, &formulas::InputParameters::S},
    {13, 48, 5, 0, &formulas::InputParameters::U2},
    {15, 48, 4, 3, &formulas::InputParameters::Rx},
    {16, 51, 4, 3, &formulas::InputParameters::Lscreen},
    {17, 48, 4, 3, &formulas::InputParameters::Rm},
}};

// Reads the twelve fields of the input form. All twelve are written when every field reads as
// a number; otherwise parameters is left as it was and the result is false.
bool readInputForm(const FormTemplate& inputForm, formulas::InputParameters& parameters);

// The lens position in metres typed into the prompt, or nothing when it is not a number.
std::optional<float> readLensPosition(const FormTemplate& lensPositionPrompt);

// The results file name in code page 866: the dialog's eight characters without the blanks
// at their ends, followed by ".res" (the default names noname.res).
std::string resultsFileName(const FormTemplate& fileNameDialog);

// True when a results file name (with its ".res") names a file of its own in the current folder:
// something before the extension, and no "/" that would lead into another folder. An all-blank
// name (a hidden ".res") and a path such as "../up" are not names the dialog takes.
bool namesAFileInTheCurrentFolder(std::string_view resultsName);

// Shows the file-name dialog until the user leaves it with Esc (result 1) or the file it names
// has been opened, created or emptied (result 2). A file that cannot be opened, or a name that
// is not a file of the current folder, gives the line " ошибка на диске " on the console and
// the dialog again.
int chooseResultsFile(FormEditor& editor, FormTemplate& fileNameDialog,
                      files::ResultsFile& resultsFile, terminal::Console& console);

}  // namespace crtbeam::forms
