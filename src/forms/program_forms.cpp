#include "forms/program_forms.hpp"

#include <string_view>

#include "files/results_file.hpp"
#include "forms/numeric_field.hpp"
#include "platform/cp866.hpp"
#include "terminal/console.hpp"

namespace crtbeam::forms {

namespace {

// The templates are written in UTF-8 with "⌂" (the glyph of byte 0x7F) for each field marker
// and converted to code page 866 at compile time; a row of the wrong width does not compile.
template <std::size_t Rows, std::size_t Width>
struct TemplateText {
  std::array<char, Rows * Width> bytes{};
  constexpr std::string_view view() const { return {bytes.data(), bytes.size()}; }
};

template <std::size_t Width, std::size_t Rows>
consteval TemplateText<Rows, Width> templateText(const std::array<std::u8string_view, Rows>& rows) {
  TemplateText<Rows, Width> text;
  std::size_t at = 0;
  for (const std::u8string_view row : rows) {
    std::size_t position = 0;
    std::size_t characters = 0;
    while (position < row.size()) {
      const char32_t codePoint = platform::decodeUtf8(row, position);
      unsigned char byte = FormTemplate::kFieldMarker;
      if (codePoint != U'⌂') {
        const auto converted = platform::cp866FromUnicode(codePoint);
        if (!converted) throw "a template character is not in code page 866";
        byte = *converted;
      }
      if (++characters > Width) throw "a template row is too long";
      text.bytes[at++] = static_cast<char>(byte);
    }
    if (characters != Width) throw "a template row is too short";
  }
  return text;
}

// Latin and Cyrillic look-alikes differ: "j=", "R0=", "Ua=", "Rk/Ra=", "TK=", "Z0=", "S=",
// "U2=" and the "B" after 40000 are Latin; "А" of "А/м**2", the "В" after 1100, the "К" after
// 1050, "м" and the second letters of "Rц", "Rх", "Rм", "Zэ-Zх" are Cyrillic.
constexpr auto kInputFormText = templateText<61>(std::array<std::u8string_view, 21>{
    u8"                                                             ",
    u8" ╔═══════════════════════════════════════════════════════╗   ",
    u8" ║       ВВЕДИТЕ ИСХОДНЫЕ ДАННЫЕ И НАЖМИТЕ [ENTER]       ║   ",
    u8" ╟───────────────────────────────────────────────────────╢   ",
    u8" ║ плотность тока на катоде                j=⌂7000⌂А/м**2║   ",
    u8" ║ радиус катода                           R0=⌂.0011⌂м   ║   ",
    u8" ║ потенциал анода                         Ua=⌂1100⌂В    ║   ",
    u8" ║ параметр пушки Пирса                    Rk/Ra=⌂2.8⌂   ║   ",
    u8" ║ температура катода                      TK=⌂1050⌂К    ║   ",
    u8" ║ расстояние до центра иммер. линзы       Z0=⌂.045⌂м    ║   ",
    u8" ║ радиус цлиндров линзы                   Rц=⌂.016⌂м    ║   ",
    u8" ║ расстояние между цилиндрами             S=⌂.004⌂м     ║   ",
    u8" ║ потенцил 2-го цилиндра                  U2=⌂40000⌂B   ║   ",
    u8" ║ радиус пучка в плоскости                              ║   ",
    u8" ║        симметрии магнитной линзы        Rх=⌂.011⌂м    ║   ",
    u8" ║ расстояние до экрана                    Zэ-Zх=⌂.210⌂м ║   ",
    u8" ║ средний радиус магнитной катушки        Rм=⌂.065⌂м    ║   ",
    u8" ╟───────────────────────────────────────────────────────╢   ",
    u8" ║          [ESC] -  ⌂ ВЫХОД ⌂  из программы             ║   ",
    u8" ╚═══════════════════════════════════════════════════════╝   ",
    u8"                                                             ",
});

constexpr auto kFileNameDialogText = templateText<34>(std::array<std::u8string_view, 9>{
    u8"                                  ",
    u8" ╔════════════════════════════╗   ",
    u8" ║         имя файла :        ║   ",
    u8" ╟────────────────────────────╢   ",
    u8" ║       ⌂noname  ⌂.res       ║   ",
    u8" ╟────────────────────────────╢   ",
    u8" ║   [ESC]- предыдущее меню   ║   ",
    u8" ╚════════════════════════════╝   ",
    u8"                                  ",
});

constexpr auto kLensPositionPromptText = templateText<62>(std::array<std::u8string_view, 1>{
    u8" Введите координату расположения магнитной линзы :⌂.         ⌂",
});

constexpr auto kDiskError = platform::cp866Text(u8" ошибка на диске ");

// The name field of the dialog (row 5, columns 11 to 18) and the prompt's field.
constexpr int kNameRow = 5;
constexpr int kNameColumn = 11;
constexpr int kNameWidth = 8;
constexpr int kLensFieldColumn = 52;
constexpr int kLensFieldWidth = 10;
constexpr int kLensFieldDecimals = 3;

}  // namespace

FormTemplate makeInputForm() { return FormTemplate(21, 61, kInputFormText.view()); }
FormTemplate makeFileNameDialog() { return FormTemplate(9, 34, kFileNameDialogText.view()); }
FormTemplate makeLensPositionPrompt() { return FormTemplate(1, 62, kLensPositionPromptText.view()); }

int showForm(FormEditor& editor, FormTemplate& form, const FormPlacement& placement) {
  // The editor returns its results in the size arguments, so they are set anew each time.
  std::int16_t rows = placement.rows;
  std::int16_t width = placement.width;
  editor.edit(form, rows, width, placement.screenRow, placement.screenColumn, placement.colour);
  return rows;
}

int showInputForm(FormEditor& editor, FormTemplate& inputForm) {
  return showForm(editor, inputForm, kInputFormPlacement);
}

int showFileNameDialog(FormEditor& editor, FormTemplate& fileNameDialog) {
  return showForm(editor, fileNameDialog, kFileNameDialogPlacement);
}

int showLensPositionPrompt(FormEditor& editor, FormTemplate& lensPositionPrompt) {
  return showForm(editor, lensPositionPrompt, kLensPositionPromptPlacement);
}

bool readInputForm(const FormTemplate& inputForm, formulas::InputParameters& parameters) {
  formulas::InputParameters read = parameters;
  for (const InputField& field : kInputFormFields) {
    const auto value =
        readNumericField(inputForm, field.row, field.firstColumn, field.width, field.impliedDecimals);
    if (!value) return false;
    read.*field.parameter = *value;
  }
  parameters = read;
  return true;
}

std::optional<float> readLensPosition(const FormTemplate& lensPositionPrompt) {
  return readNumericField(lensPositionPrompt, 1, kLensFieldColumn, kLensFieldWidth,
                          kLensFieldDecimals);
}

std::string resultsFileName(const FormTemplate& fileNameDialog) {
  // On the DOS file system the blanks that pad a name before its extension do not count.
  std::string_view name = fileNameDialog.text(kNameRow, kNameColumn, kNameWidth);
  const std::size_t first = name.find_first_not_of(' ');
  name = first == std::string_view::npos ? std::string_view{}
                                         : name.substr(first, name.find_last_not_of(' ') - first + 1);
  return std::string(name) + ".res";
}

bool namesAFileInTheCurrentFolder(std::string_view resultsName) {
  const std::string_view extension = ".res";
  return resultsName.size() > extension.size() && resultsName.find('/') == std::string_view::npos;
}

int chooseResultsFile(FormEditor& editor, FormTemplate& fileNameDialog,
                      files::ResultsFile& resultsFile, terminal::Console& console) {
  for (;;) {
    if (showFileNameDialog(editor, fileNameDialog) == 0) return 1;
    // The file system names files in UTF-8; the name is opened in the current folder as typed.
    const std::string name = resultsFileName(fileNameDialog);
    if (namesAFileInTheCurrentFolder(name) && resultsFile.open(platform::utf8FromCp866(name))) {
      return 2;
    }
    console.writeLine(kDiskError);
  }
}

}  // namespace crtbeam::forms
