#include "terminal/key_decoder.hpp"

#include "platform/cp866.hpp"

namespace crtbeam::terminal {

namespace {

constexpr unsigned char kEscapeByte = 0x1B;
constexpr Key kBackspace{8, 0x0E};
constexpr Key kTab{9, 0x0F};
constexpr Key kShiftTab{0, 0x0F};
// Ctrl-@ gives character 0 with scan code 3, so that it is not taken for Ctrl-Break.
constexpr Key kCtrlAt{0, 0x03};
// The centre key of the keypad (5 without Num Lock).
constexpr Key kKeypadCentre{0, 0x4C};

enum class Modifier : std::uint8_t { None, Shift, Ctrl, Alt };

// xterm's modifier parameter: 1 plus Shift 1, Alt 2, Ctrl 4, Meta 8. The BIOS knows one
// modifier a key; Alt outranks Ctrl, which outranks Shift.
Modifier modifierFromParameter(int parameter) {
  if (parameter < 2) return Modifier::None;
  const int bits = parameter - 1;
  if (bits & (2 | 8)) return Modifier::Alt;
  if (bits & 4) return Modifier::Ctrl;
  if (bits & 1) return Modifier::Shift;
  return Modifier::None;
}

enum class Navigation : std::uint8_t { Up, Down, Right, Left, Home, End, PageUp, PageDown, Insert, Delete };

// Scan codes: plain (Shift gives the same), with Ctrl, with Alt.
struct NavigationCodes {
  unsigned char plain, ctrl, alt;
};
constexpr std::array<NavigationCodes, 10> kNavigationCodes = {{
    {0x48, 0x8D, 0x98},  // Up
    {0x50, 0x91, 0xA0},  // Down
    {0x4D, 0x74, 0x9D},  // Right
    {0x4B, 0x73, 0x9B},  // Left
    {0x47, 0x77, 0x97},  // Home
    {0x4F, 0x75, 0x9F},  // End
    {0x49, 0x84, 0x99},  // Page Up
    {0x51, 0x76, 0xA1},  // Page Down
    {0x52, 0x92, 0xA2},  // Insert
    {0x53, 0x93, 0xA3},  // Delete
}};

Key navigationKey(Navigation key, Modifier modifier) {
  const NavigationCodes& codes = kNavigationCodes[static_cast<std::size_t>(key)];
  switch (modifier) {
    case Modifier::Ctrl:
      return {0, codes.ctrl};
    case Modifier::Alt:
      return {0, codes.alt};
    case Modifier::None:
    case Modifier::Shift:
      break;
  }
  return {0, codes.plain};
}

// F1 to F12: F1-F10 at 0x3B, 0x54 (Shift), 0x5E (Ctrl), 0x68 (Alt); F11 and F12 at 0x85,
// 0x87, 0x89, 0x8B.
Key functionKey(int number, Modifier modifier) {
  const int row = static_cast<int>(modifier);
  static constexpr std::array<int, 4> kFirst = {0x3B, 0x54, 0x5E, 0x68};
  static constexpr std::array<int, 4> kEleventh = {0x85, 0x87, 0x89, 0x8B};
  const int code = number <= 10 ? kFirst[static_cast<std::size_t>(row)] + number - 1
                                : kEleventh[static_cast<std::size_t>(row)] + number - 11;
  return {0, static_cast<unsigned char>(code)};
}

// Alt with a letter or digit gives character 0 and the key's scan code.
std::optional<Key> altKey(char32_t codePoint) {
  static constexpr std::string_view kTopRow = "qwertyuiop";      // 0x10
  static constexpr std::string_view kMiddleRow = "asdfghjkl";    // 0x1E
  static constexpr std::string_view kBottomRow = "zxcvbnm";      // 0x2C
  static constexpr std::string_view kDigits = "1234567890";      // 0x78
  if (codePoint >= 'A' && codePoint <= 'Z') codePoint += 'a' - 'A';
  if (codePoint >= 0x80) return std::nullopt;
  const char c = static_cast<char>(codePoint);
  for (const auto& [row, first] : {std::pair{kTopRow, 0x10}, std::pair{kMiddleRow, 0x1E},
                                   std::pair{kBottomRow, 0x2C}, std::pair{kDigits, 0x78}}) {
    const std::size_t at = row.find(c);
    if (at != std::string_view::npos) return Key{0, static_cast<unsigned char>(first + at)};
  }
  return std::nullopt;
}

// The numbers of "Esc [ n ~" (vt220, xterm, screen, tmux, the Linux console, rxvt).
std::optional<Key> tildeKey(int number, Modifier modifier) {
  switch (number) {
    case 1:
    case 7:
      return navigationKey(Navigation::Home, modifier);
    case 2:
      return navigationKey(Navigation::Insert, modifier);
    case 3:
      return navigationKey(Navigation::Delete, modifier);
    case 4:
    case 8:
      return navigationKey(Navigation::End, modifier);
    case 5:
      return navigationKey(Navigation::PageUp, modifier);
    case 6:
      return navigationKey(Navigation::PageDown, modifier);
    case 11:
    case 12:
    case 13:
    case 14:
    case 15:
      return functionKey(number - 10, modifier);
    case 17:
    case 18:
    case 19:
    case 20:
    case 21:
      return functionKey(number - 11, modifier);
    case 23:
    case 24:
      return functionKey(number - 12, modifier);
    default:
      return std::nullopt;
  }
}

std::optional<Navigation> arrow(unsigned char final) {
  switch (final) {
    case 'A':
      return Navigation::Up;
    case 'B':
      return Navigation::Down;
    case 'C':
      return Navigation::Right;
    case 'D':
      return Navigation::Left;
    case 'H':
      return Navigation::Home;
    case 'F':
      return Navigation::End;
    default:
      return std::nullopt;
  }
}

// The keypad in application mode: "Esc O" and a letter.
std::optional<Key> keypadKey(unsigned char final) {
  if (final >= 'p' && final <= 'y') return keys::character(static_cast<unsigned char>('0' + final - 'p'));
  switch (final) {
    case 'M':
      return keys::kEnter;
    case 'j':
      return keys::character('*');
    case 'k':
      return keys::character('+');
    case 'l':
      return keys::character(',');
    case 'm':
      return keys::character('-');
    case 'n':
      return keys::character('.');
    case 'o':
      return keys::character('/');
    case 'X':
      return keys::character('=');
    default:
      return std::nullopt;
  }
}

// The parameters of a sequence as numbers ("1;5" gives 1 and 5); nothing when they hold
// anything but digits and semicolons (private markers, colons: keys this program never asks
// the terminal for).
struct Parameters {
  int first = 1;
  int second = 1;
  bool present = false;
};
std::optional<Parameters> readParameters(const unsigned char* bytes, std::size_t count) {
  Parameters read;
  read.present = count > 0;
  int index = 0;
  int value = -1;
  auto store = [&] {
    if (value < 0) return;
    if (index == 0) read.first = value;
    if (index == 1) read.second = value;
  };
  for (std::size_t i = 0; i < count; ++i) {
    const unsigned char byte = bytes[i];
    if (byte == ';') {
      store();
      value = -1;
      ++index;
    } else if (byte >= '0' && byte <= '9') {
      value = (value < 0 ? 0 : value) * 10 + (byte - '0');
      if (value > 9999) return std::nullopt;
    } else {
      return std::nullopt;
    }
  }
  store();
  return read;
}

}  // namespace

std::optional<Key> biosKeyForCharacter(char32_t character) {
  switch (character) {
    case 0:
      return kCtrlAt;
    case 3:  // Ctrl-C
      return keys::kCtrlBreak;
    case '\r':
    case '\n':
      return keys::kEnter;
    case 27:
      return keys::kEsc;
    case 8:
    case 127:
      return kBackspace;
    case '\t':
      return kTab;
    default:
      break;
  }
  if (const auto byte = platform::cp866FromUnicode(character)) return keys::character(*byte);
  return std::nullopt;
}

void KeyDecoder::feed(unsigned char byte, Time at) {
  idle(at);
  last_ = at;
  process(byte);
}

void KeyDecoder::idle(Time now) {
  if (const auto due = deadline(); due && now >= *due) settle();
}

std::optional<KeyDecoder::Time> KeyDecoder::deadline() const {
  switch (state_) {
    case State::Ground:
      return std::nullopt;
    case State::Escape:
    case State::EscapeEscape:
      return last_ + kEscapeDelay;
    default:
      return last_ + kSequenceDelay;
  }
}

std::optional<Key> KeyDecoder::nextKey() {
  if (readyCount_ == 0) return std::nullopt;
  const Key key = ready_[readyStart_];
  readyStart_ = (readyStart_ + 1) % ready_.size();
  --readyCount_;
  return key;
}

void KeyDecoder::emit(Key key) {
  // The reader takes the keys after every byte; a full queue would be a reader that does not.
  if (readyCount_ == ready_.size()) return;
  ready_[(readyStart_ + readyCount_) % ready_.size()] = key;
  ++readyCount_;
}

void KeyDecoder::settle() {
  // Only Esc alone is a key; a sequence cut short, Alt with Esc and a partial character are not.
  if (state_ == State::Escape) emit(keys::kEsc);
  reset();
}

void KeyDecoder::character(char32_t codePoint) {
  if (const auto key = biosKeyForCharacter(codePoint)) emit(*key);
}

void KeyDecoder::emitAltCharacter(char32_t codePoint) {
  if (const auto key = altKey(codePoint)) emit(*key);
}

void KeyDecoder::beginUtf8(unsigned char lead) {
  utf8Remaining_ = lead < 0xE0 ? 1 : lead < 0xF0 ? 2 : 3;
  utf8CodePoint_ = lead & (0x3F >> utf8Remaining_);
  state_ = State::Utf8;
}

void KeyDecoder::process(unsigned char byte) {
  auto beginSequence = [&](State state) {
    state_ = state;
    parameterCount_ = 0;
    overlong_ = false;
    intermediates_ = false;
  };
  // A byte that cannot continue what is held: that is dropped, the byte starts afresh.
  auto restartWith = [&](unsigned char next) {
    reset();
    process(next);
  };
  auto addParameter = [&](unsigned char next) {
    if (intermediates_ || parameterCount_ == parameters_.size()) {
      overlong_ = true;
    } else {
      parameters_[parameterCount_++] = next;
    }
  };

  switch (state_) {
    case State::Ground:
      if (byte == kEscapeByte) {
        state_ = State::Escape;
        alt_ = false;
      } else if (!charset_.utf8) {
        character(charset_.singleByte[byte]);
      } else if (byte < 0x80) {
        character(byte);
      } else if (byte >= 0xC2 && byte <= 0xF4) {
        alt_ = false;
        beginUtf8(byte);
      }
      return;

    case State::Escape:
      if (byte == '[') return beginSequence(State::Csi);
      if (byte == 'O') return beginSequence(State::Ss3);
      if (byte == kEscapeByte) {
        state_ = State::EscapeEscape;
        return;
      }
      if (byte == 3) return restartWith(byte);  // Ctrl-C counts whatever came before it
      reset();
      if (byte < 0x20 || byte == 0x7F) return;  // Alt with a control key
      if (!charset_.utf8) return emitAltCharacter(charset_.singleByte[byte]);
      if (byte < 0x80) return emitAltCharacter(byte);
      if (byte >= 0xC2 && byte <= 0xF4) {
        alt_ = true;
        beginUtf8(byte);
      }
      return;

    case State::EscapeEscape:
      if (byte == '[' || byte == 'O') {
        beginSequence(byte == '[' ? State::Csi : State::Ss3);
        alt_ = true;
        return;
      }
      return restartWith(byte);  // Alt with Esc gives nothing

    case State::Csi:
      if (parameterCount_ == 0 && !intermediates_ && !overlong_ && byte == '[') {
        state_ = State::LinuxFunction;
      } else if (byte >= 0x30 && byte <= 0x3F) {
        addParameter(byte);
      } else if (byte >= 0x20 && byte <= 0x2F && byte != '$') {
        intermediates_ = true;
      } else if ((byte >= 0x40 && byte <= 0x7E) || byte == '$') {
        // rxvt ends Shift with "$", Ctrl with "^", Ctrl-Shift with "@".
        finishCsi(byte);
        reset();
      } else {
        restartWith(byte);
      }
      return;

    case State::Ss3:
      if (byte >= 0x30 && byte <= 0x3F) {
        addParameter(byte);
      } else if (byte >= 0x40 && byte <= 0x7E) {
        finishSs3(byte);
        reset();
      } else {
        restartWith(byte);
      }
      return;

    case State::LinuxFunction:
      if (byte >= 0x40 && byte <= 0x7E) {
        if (byte >= 'A' && byte <= 'E') emit(functionKey(byte - 'A' + 1, alt_ ? Modifier::Alt : Modifier::None));
        reset();
      } else {
        restartWith(byte);
      }
      return;

    case State::Utf8:
      if ((byte & 0xC0) != 0x80) return restartWith(byte);
      utf8CodePoint_ = (utf8CodePoint_ << 6) | (byte & 0x3F);
      if (--utf8Remaining_ > 0) return;
      reset();
      if (alt_) return emitAltCharacter(utf8CodePoint_);
      return character(utf8CodePoint_);
  }
}

void KeyDecoder::finishCsi(unsigned char final) {
  if (overlong_ || intermediates_) return;
  const auto parameters = readParameters(parameters_.data(), parameterCount_);
  if (!parameters) return;
  Modifier modifier = modifierFromParameter(parameters->second);
  if (alt_) modifier = Modifier::Alt;

  if (final == '~' || final == '$' || final == '^' || final == '@') {
    if (final == '$') modifier = Modifier::Shift;
    if (final == '^' || final == '@') modifier = Modifier::Ctrl;
    if (alt_) modifier = Modifier::Alt;
    if (const auto key = tildeKey(parameters->first, modifier)) emit(*key);
    return;
  }
  if (const auto key = arrow(final)) return emit(navigationKey(*key, modifier));
  if (final >= 'a' && final <= 'd') {  // rxvt: Shift with an arrow
    return emit(navigationKey(*arrow(static_cast<unsigned char>(final - 'a' + 'A')),
                              alt_ ? Modifier::Alt : Modifier::Shift));
  }
  if (final >= 'P' && final <= 'S') return emit(functionKey(final - 'P' + 1, modifier));
  if (final == 'Z') return emit(kShiftTab);
  if (final == 'E' || final == 'G') return emit(kKeypadCentre);
  // Anything else (focus reports, the kitty keyboard, mouse) is no key of the program.
}

void KeyDecoder::finishSs3(unsigned char final) {
  if (overlong_) return;
  const auto parameters = readParameters(parameters_.data(), parameterCount_);
  if (!parameters) return;
  // Old xterms put the modifier straight after "O" ("Esc O 2 P" is Shift-F1).
  Modifier modifier = parameters->present ? modifierFromParameter(parameters->first) : Modifier::None;
  if (alt_) modifier = Modifier::Alt;

  if (const auto key = arrow(final)) return emit(navigationKey(*key, modifier));
  if (final >= 'a' && final <= 'd') {  // rxvt: Ctrl with an arrow
    return emit(navigationKey(*arrow(static_cast<unsigned char>(final - 'a' + 'A')),
                              alt_ ? Modifier::Alt : Modifier::Ctrl));
  }
  if (final >= 'P' && final <= 'S') return emit(functionKey(final - 'P' + 1, modifier));
  if (final == 'E') return emit(kKeypadCentre);
  if (const auto key = keypadKey(final)) {
    if (modifier == Modifier::None) emit(*key);
  }
}

}  // namespace crtbeam::terminal
