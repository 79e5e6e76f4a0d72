// The bytes a terminal sends for keys, turned into the keys of the BIOS keyboard service
// (character and scan code). Whole escape sequences are read: CSI and SS3 with their parameters
// (xterm, screen/tmux, the Linux console, rxvt), and Alt as Esc before a key. A lone Esc byte
// counts as Esc only once no further byte has followed it within the escape delay. Keys that
// have no BIOS meaning in the program give nothing; none of their bytes is ever taken as Esc or
// typed. Pure: bytes and the times they arrived in, keys out; no terminal is needed.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "terminal/keyboard.hpp"

namespace crtbeam::terminal {

// How the terminal encodes typed characters: UTF-8, or one byte a character with the code point
// of each byte (KOI8-R, CP866 and the like; see terminal_charset.hpp).
struct InputCharset {
  bool utf8 = true;
  std::array<char32_t, 256> singleByte{};
  static InputCharset utf8Charset() { return {}; }
};

// The BIOS key for a typed character, control characters included (Ctrl-C is Ctrl-Break, CR
// and LF are Enter); nothing for a character that code page 866 cannot hold.
std::optional<Key> biosKeyForCharacter(char32_t character);

class KeyDecoder {
 public:
  using Time = std::chrono::milliseconds;  // on any steady clock
  // An Esc byte with no byte after it for this long is the Esc key. Short enough to feel
  // immediate, long enough for the rest of a sequence sent over a slow connection.
  static constexpr Time kEscapeDelay{40};
  // Once a sequence has begun (Esc and "[" or "O"), its remaining bytes may take this long.
  static constexpr Time kSequenceDelay{250};

  explicit KeyDecoder(const InputCharset& charset = InputCharset::utf8Charset()) : charset_(charset) {}

  // One byte, arrived at the given time. What waited longer than its delay before it is
  // settled first.
  void feed(unsigned char byte, Time at);
  // No byte has come up to now: settles what has waited its delay.
  void idle(Time now);
  // When the bytes held so far will be settled if nothing follows; nothing when none is held.
  std::optional<Time> deadline() const;
  // The next decoded key, oldest first.
  std::optional<Key> nextKey();

 private:
  enum class State : std::uint8_t {
    Ground,
    Escape,        // Esc: alone, Alt with a key, or the start of a sequence
    EscapeEscape,  // Esc Esc: Alt with Esc, or Alt with a sequence (rxvt)
    Csi,           // Esc [ and parameters
    Ss3,           // Esc O and parameters
    LinuxFunction, // Esc [ [: F1 to F5 of the Linux console
    Utf8,          // the rest of a UTF-8 character
  };

  void process(unsigned char byte);
  void settle();  // what is held has waited its delay
  void character(char32_t codePoint);
  void beginUtf8(unsigned char lead);
  void finishCsi(unsigned char final);
  void finishSs3(unsigned char final);
  void emit(Key key);
  void emitAltCharacter(char32_t codePoint);
  void reset() { state_ = State::Ground; }

  InputCharset charset_;
  State state_ = State::Ground;
  Time last_{0};
  bool alt_ = false;  // Alt given by a leading Esc (rxvt's Alt with a sequence, Alt with a key)
  // Parameter and intermediate bytes of the sequence being read; a longer one is read to its
  // end and ignored.
  std::array<unsigned char, 24> parameters_{};
  std::size_t parameterCount_ = 0;
  bool overlong_ = false;
  bool intermediates_ = false;
  // The UTF-8 character being read.
  char32_t utf8CodePoint_ = 0;
  int utf8Remaining_ = 0;

  std::array<Key, 16> ready_{};
  std::size_t readyStart_ = 0;
  std::size_t readyCount_ = 0;
};

}  // namespace crtbeam::terminal
