#include "forms/form_editor.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>

#include "platform/cp866.hpp"
#include "terminal/dos_services.hpp"

namespace crtbeam::forms {

namespace {

using terminal::Cell;
using terminal::CursorPosition;
using terminal::Key;
using terminal::TextScreen;

// A marker is shown as an empty cell, and the editor recognises it on the screen by that byte.
constexpr unsigned char kMarkerOnScreen = 0;
constexpr unsigned char kHighlightAttribute = 0x70;
constexpr unsigned char kVerticalBar = 0xB3;  // "│"
constexpr unsigned char kByteFF = 0xFF;
constexpr int kNone = -1;

constexpr auto kNumericCharacters = platform::cp866Text(u8"+-.0123456789=ACEFHLRV[eАВГКМОФкмнп");

bool isDelimiter(unsigned char c) {
  return c == '[' || c == ']' || c == ',' || c == ';' || c == kVerticalBar || c == kByteFF;
}

// "[" separates like a delimiter but does not end the field it stands in.
bool endsField(unsigned char c) {
  return c == ']' || c == ',' || c == ';' || c == kVerticalBar || c == kByteFF ||
         c == kMarkerOnScreen;
}

bool isSkippedAtRegionStart(unsigned char c) {
  return c == ',' || c == ';' || c == kVerticalBar || c == kByteFF;
}

// The characters at which a walk to the left finds the start of a field.
bool stopsWalkToFieldStart(unsigned char c) {
  return c == kMarkerOnScreen || c == '[' || c == ',' || c == ';' || c == kVerticalBar ||
         c == kByteFF;
}

bool startsEntryField(unsigned char c) {
  return c == '+' || c == '-' || c == '.' || (c >= '0' && c <= '9');
}

bool isAcceptedInNumericMode(unsigned char c) {
  return kNumericCharacters.view().find(static_cast<char>(c)) != std::string_view::npos;
}

bool isControlCharacter(unsigned char c) { return c < 0x20 || c == 0x7F; }

bool isResumeCharacter(unsigned char c) { return c == '/' || c == '?'; }

enum class FieldKind { Entry, Choice };
enum class ExitKey { Esc, Enter, Resumable };

// One display of a form: everything the editor knows during a call.
class EditSession {
 public:
  EditSession(TextScreen& screen, terminal::Keyboard& keyboard,
              std::optional<CursorPosition>& resume, FormTemplate& form)
      : screen_(screen), keyboard_(keyboard), resume_(resume), bytes_(form.storage()) {}

  void run(std::int16_t& formRows, std::int16_t& formWidth, std::int16_t screenRow,
           std::int16_t screenColumn, std::int16_t colour);

 private:
  // Cells are read and written through the cursor, as with the video BIOS; the screen keeps
  // the cursor on the screen, so a form that does not fit cannot reach beyond it.
  Cell cellAt(int formRow, int column) {
    screen_.setCursor({top_ + formRow, column});
    return screen_.readCell();
  }
  unsigned char characterAt(int formRow, int column) { return cellAt(formRow, column).character; }
  void put(int formRow, int column, Cell cell) {
    screen_.setCursor({top_ + formRow, column});
    screen_.writeCell(cell);
  }

  void setModes(std::int16_t colour);
  void place(std::int16_t screenRow, std::int16_t screenColumn);
  void draw();
  bool chooseResumedField();
  void enterFirstField(int formRow);

  FieldKind kindOfFieldAt(int formRow, int start);
  int endOfFieldAt(int formRow, int start);
  int startOfFieldAround(int formRow, int column);
  void enterField(int formRow, int start, int entryColumn);
  void leaveField();
  std::optional<int> nextFieldStart(int formRow, int from, FieldKind kind);
  std::optional<int> previousFieldEnd(int formRow, int from, FieldKind kind);
  int fieldNumber();

  // Returns the exit key when the key ends the editing.
  std::optional<ExitKey> handle(Key key);
  std::optional<ExitKey> type(unsigned char character);
  void moveToRow(int step);
  void moveRight();
  void moveLeft();

  void restoreScreen();

  TextScreen& screen_;
  terminal::Keyboard& keyboard_;
  std::optional<CursorPosition>& resume_;
  std::span<char, FormTemplate::kCapacity> bytes_;

  int rows_ = 0;
  int width_ = 0;
  int top_ = 0;
  int left_ = 0;
  bool textMode_ = false;
  bool keepMode_ = false;
  unsigned char formAttribute_ = 0;
  unsigned char fieldAttribute_ = 0;
  CursorPosition entryCursor_{};

  std::array<unsigned char, FormTemplate::kCapacity> savedAttributes_{};
  std::array<int, FormTemplate::kMaxRows> regionStart_{};
  std::array<int, FormTemplate::kMaxRows> regionEnd_{};
  int firstEditableRow_ = kNone;
  int lastEditableRow_ = kNone;

  int fieldRow_ = 0;
  int fieldStart_ = 0;
  int fieldEnd_ = 0;
  FieldKind fieldKind_ = FieldKind::Entry;
  int cursorColumn_ = 0;
};

void EditSession::setModes(std::int16_t colour) {
  keepMode_ = colour < 0;
  const int word = std::abs(static_cast<int>(colour));
  formAttribute_ = static_cast<unsigned char>(word & 0xFF);
  const auto highByte = static_cast<unsigned>(static_cast<std::uint16_t>(colour) >> 8);
  textMode_ = std::popcount(highByte) % 2 == 1;

  unsigned char field = formAttribute_ | 0x08;
  field = (field & 0x07) != 0 ? field - 1 : field + 1;
  fieldAttribute_ = field;
}

void EditSession::place(std::int16_t screenRow, std::int16_t screenColumn) {
  const int row = screenRow & 0xFF;
  if (row == 0) {
    // Inline: the form's bottom row goes on the row above the cursor after rows_ line feeds.
    for (int i = 0; i < rows_; ++i) screen_.teletype('\n');
    const CursorPosition at = screen_.cursor();
    top_ = at.row - rows_;
    left_ = at.column;
    keepMode_ = true;
  } else {
    top_ = row - 1;
    left_ = (screenColumn & 0xFF) - 1;
  }
  entryCursor_ = screen_.cursor();
}

void EditSession::draw() {
  for (int row = 0; row < rows_; ++row) {
    bool insideRegion = false;
    int start = kNone;
    int end = kNone;
    for (int column = 0; column < width_; ++column) {
      const int screenColumn = left_ + column;
      const std::size_t index = static_cast<std::size_t>(row * width_ + column);
      const Cell beneath = cellAt(row, screenColumn);
      savedAttributes_[index] = beneath.attribute;
      const auto character = static_cast<unsigned char>(bytes_[index]);
      bytes_[index] = static_cast<char>(beneath.character);

      if (character == FormTemplate::kFieldMarker) {
        insideRegion = !insideRegion;
        if (start == kNone) start = screenColumn + 1;
        put(row, screenColumn, {kMarkerOnScreen, formAttribute_});
      } else if (insideRegion && !isDelimiter(character)) {
        put(row, screenColumn, {character, fieldAttribute_});
        end = screenColumn;
      } else {
        put(row, screenColumn, {character, formAttribute_});
      }
    }
    regionStart_[static_cast<std::size_t>(row)] = start;
    regionEnd_[static_cast<std::size_t>(row)] = end;
    if (start != kNone) {
      lastEditableRow_ = row;
      if (firstEditableRow_ == kNone) firstEditableRow_ = row;
    }
  }
}

FieldKind EditSession::kindOfFieldAt(int formRow, int start) {
  if (textMode_) return FieldKind::Entry;
  const int regionStart = regionStart_[static_cast<std::size_t>(formRow)];
  if (start == regionStart + 1 && characterAt(formRow, regionStart) == '[') return FieldKind::Entry;
  // The scan goes on past the field's end: a field of blanks meets the closing marker.
  for (int column = start; column < TextScreen::kColumns; ++column) {
    const unsigned char c = characterAt(formRow, column);
    if (c != ' ') return startsEntryField(c) ? FieldKind::Entry : FieldKind::Choice;
  }
  return FieldKind::Choice;
}

int EditSession::endOfFieldAt(int formRow, int start) {
  const int regionEnd = regionEnd_[static_cast<std::size_t>(formRow)];
  int column = start;
  while (column <= regionEnd && !endsField(characterAt(formRow, column))) ++column;
  return column - 1;
}

int EditSession::startOfFieldAround(int formRow, int column) {
  const int regionStart = regionStart_[static_cast<std::size_t>(formRow)];
  while (column > regionStart && !stopsWalkToFieldStart(characterAt(formRow, column - 1))) --column;
  return column;
}

void EditSession::enterField(int formRow, int start, int entryColumn) {
  fieldRow_ = formRow;
  fieldStart_ = start;
  fieldKind_ = kindOfFieldAt(formRow, start);
  fieldEnd_ = endOfFieldAt(formRow, start);
  for (int column = start; column <= fieldEnd_; ++column) {
    put(formRow, column, {characterAt(formRow, column), kHighlightAttribute});
  }
  const int column = fieldKind_ == FieldKind::Entry ? entryColumn : start;
  cursorColumn_ = std::clamp(column, start, std::max(start, fieldEnd_));
}

void EditSession::leaveField() {
  for (int column = fieldStart_; column <= fieldEnd_; ++column) {
    put(fieldRow_, column, {characterAt(fieldRow_, column), fieldAttribute_});
  }
}

void EditSession::enterFirstField(int formRow) {
  const int regionStart = regionStart_[static_cast<std::size_t>(formRow)];
  const int regionEnd = regionEnd_[static_cast<std::size_t>(formRow)];
  int start = regionStart;
  if (characterAt(formRow, start) == '[') {
    ++start;
  } else {
    while (start <= regionEnd && isSkippedAtRegionStart(characterAt(formRow, start))) ++start;
  }
  enterField(formRow, start, start);
}

// A resume position counts only where this form has an editable row and a region around it;
// any other is dropped and the form starts at its first field.
bool EditSession::chooseResumedField() {
  const CursorPosition at = *resume_;
  resume_.reset();
  const int formRow = at.row - top_;
  if (formRow < 0 || formRow >= rows_) return false;
  const auto index = static_cast<std::size_t>(formRow);
  if (regionStart_[index] == kNone || at.column < regionStart_[index] ||
      at.column > regionEnd_[index]) {
    return false;
  }
  enterField(formRow, startOfFieldAround(formRow, at.column), at.column);
  return true;
}

// The search for a neighbouring field in the row steps over the rest of the current field,
// then over delimiters, and over whole stretches of text between two regions.
std::optional<int> EditSession::nextFieldStart(int formRow, int from, FieldKind kind) {
  const int limit = regionEnd_[static_cast<std::size_t>(formRow)];
  int column = kind == FieldKind::Choice ? from + 1 : from;
  for (;; ++column) {
    if (column > limit) return std::nullopt;
    if (endsField(characterAt(formRow, column))) break;
  }
  for (;;) {
    if (characterAt(formRow, column) == kMarkerOnScreen) {
      do {
        if (++column > limit) return std::nullopt;
      } while (characterAt(formRow, column) != kMarkerOnScreen);
    }
    for (++column;; ++column) {
      if (column > limit) return std::nullopt;
      const unsigned char c = characterAt(formRow, column);
      if (c == kMarkerOnScreen) break;
      if (!isDelimiter(c)) return column;
    }
  }
}

std::optional<int> EditSession::previousFieldEnd(int formRow, int from, FieldKind kind) {
  const int limit = regionStart_[static_cast<std::size_t>(formRow)];
  int column = kind == FieldKind::Choice ? from - 1 : from;
  for (;; --column) {
    if (column < limit) return std::nullopt;
    if (endsField(characterAt(formRow, column))) break;
  }
  for (;;) {
    if (characterAt(formRow, column) == kMarkerOnScreen) {
      do {
        if (--column < limit) return std::nullopt;
      } while (characterAt(formRow, column) != kMarkerOnScreen);
    }
    for (--column;; --column) {
      if (column < limit) return std::nullopt;
      const unsigned char c = characterAt(formRow, column);
      if (c == kMarkerOnScreen) break;
      if (!isDelimiter(c)) return column;
    }
  }
}

int EditSession::fieldNumber() {
  int number = 1;
  int column = cursorColumn_;
  FieldKind kind = fieldKind_;
  while (const auto found = previousFieldEnd(fieldRow_, column, kind)) {
    ++number;
    column = *found;
    kind = FieldKind::Entry;
  }
  return number;
}

void EditSession::moveToRow(int step) {
  const int limit = step < 0 ? firstEditableRow_ : lastEditableRow_;
  if (fieldRow_ == limit) return;
  int row = fieldRow_ + step;
  while (regionStart_[static_cast<std::size_t>(row)] == kNone) row += step;
  leaveField();
  enterFirstField(row);
}

void EditSession::moveRight() {
  if (fieldKind_ == FieldKind::Entry && cursorColumn_ < fieldEnd_) {
    ++cursorColumn_;
    return;
  }
  if (const auto next = nextFieldStart(fieldRow_, cursorColumn_, fieldKind_)) {
    leaveField();
    enterField(fieldRow_, *next, *next);
  }
}

void EditSession::moveLeft() {
  if (cursorColumn_ > fieldStart_) {
    --cursorColumn_;
    return;
  }
  if (const auto previous = previousFieldEnd(fieldRow_, cursorColumn_, fieldKind_)) {
    leaveField();
    enterField(fieldRow_, startOfFieldAround(fieldRow_, *previous), *previous);
  }
}

std::optional<ExitKey> EditSession::type(unsigned char character) {
  if (!textMode_) {
    if (isResumeCharacter(character)) return ExitKey::Resumable;
    if (fieldKind_ == FieldKind::Choice || !isAcceptedInNumericMode(character)) return std::nullopt;
  } else if (isControlCharacter(character)) {
    // Only printable characters are typed: a control character would move the cursor or ring
    // instead, and DEL would turn into a field marker in the template.
    return std::nullopt;
  }
  // An empty field (a region without a field character) takes nothing.
  if (cursorColumn_ < fieldStart_ || cursorColumn_ > fieldEnd_) return std::nullopt;
  if (character == '=') character = '+';

  // The typed character keeps the cell's attribute, the highlight. It goes straight into the
  // cell: the teletype would scroll the whole screen when the cell is the bottom right one.
  const Cell cell = cellAt(fieldRow_, cursorColumn_);
  put(fieldRow_, cursorColumn_, {character, cell.attribute});

  if (cursorColumn_ == regionEnd_[static_cast<std::size_t>(fieldRow_)]) return std::nullopt;
  if (cursorColumn_ < fieldEnd_) {
    ++cursorColumn_;
  } else if (const auto next = nextFieldStart(fieldRow_, cursorColumn_, FieldKind::Entry)) {
    leaveField();
    enterField(fieldRow_, *next, *next);
  }
  return std::nullopt;
}

std::optional<ExitKey> EditSession::handle(Key key) {
  if (key.character == 27) return ExitKey::Esc;
  if (key.character == 13) return ExitKey::Enter;
  if (key.character != 0) return type(key.character);
  switch (key.scanCode) {
    case 0x3B:  // F1
      return ExitKey::Resumable;
    case 0x48:  // Up
      moveToRow(-1);
      break;
    case 0x50:  // Down
      moveToRow(+1);
      break;
    case 0x4D:  // Right
      moveRight();
      break;
    case 0x4B:  // Left
      moveLeft();
      break;
    case 0:  // Ctrl-Break: the screen beneath stays as it is
      terminal::dos::terminate(1);
    default:
      break;
  }
  return std::nullopt;
}

void EditSession::restoreScreen() {
  for (int row = 0; row < rows_; ++row) {
    for (int column = 0; column < width_; ++column) {
      const std::size_t index = static_cast<std::size_t>(row * width_ + column);
      unsigned char shown = characterAt(row, left_ + column);
      if (shown == kMarkerOnScreen) shown = FormTemplate::kFieldMarker;
      const auto beneath = static_cast<unsigned char>(bytes_[index]);
      bytes_[index] = static_cast<char>(shown);
      if (!keepMode_) put(row, left_ + column, {beneath, savedAttributes_[index]});
    }
  }
  screen_.setCursor(entryCursor_);
}

void EditSession::run(std::int16_t& formRows, std::int16_t& formWidth, std::int16_t screenRow,
                      std::int16_t screenColumn, std::int16_t colour) {
  terminal::dos::writeString(screen_, {});
  // Sizes beyond the screen break the editor's contract; they are cut to it so that the
  // template's fixed area is never overrun.
  rows_ = std::min(formRows & 0xFF, FormTemplate::kMaxRows);
  width_ = std::min(formWidth & 0xFF, FormTemplate::kMaxWidth);
  setModes(colour);
  place(screenRow, screenColumn);
  draw();

  if (firstEditableRow_ == kNone) {
    screen_.setCursor(entryCursor_);
    keyboard_.waitKey();
    restoreScreen();
    return;
  }

  if (!resume_ || !chooseResumedField()) enterFirstField(firstEditableRow_);

  std::optional<ExitKey> exit;
  while (!exit) {
    screen_.setCursor({top_ + fieldRow_, cursorColumn_});
    exit = handle(keyboard_.waitKey());
  }

  if (*exit == ExitKey::Resumable) resume_ = CursorPosition{top_ + fieldRow_, cursorColumn_};
  const int number = *exit == ExitKey::Esc ? 0 : fieldNumber();
  const int row = fieldRow_ + 1;
  const int code = *exit == ExitKey::Esc ? 0 : *exit == ExitKey::Enter ? row : row + 100;
  formWidth = static_cast<std::int16_t>(number);
  formRows = static_cast<std::int16_t>(code);
  restoreScreen();
}

}  // namespace

void FormEditor::edit(FormTemplate& form, std::int16_t& formRows, std::int16_t& formWidth,
                      const std::int16_t& screenRow, const std::int16_t& screenColumn,
                      const std::int16_t& colour) {
  EditSession session(screen_, keyboard_, resume_, form);
  session.run(formRows, formWidth, screenRow, screenColumn, colour);
}

}  // namespace crtbeam::forms
