// The keyboard's byte decoder without a terminal: the sequences that xterm, screen/tmux, the
// Linux console and rxvt send, their timing, and random streams.
#include "terminal/key_decoder.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace crtbeam::terminal {
namespace {

using std::chrono::milliseconds;
using Time = KeyDecoder::Time;

// Takes keys until nextKey gives an empty optional. The loop tests presence, not value, so a Key
// whose character is 0, as the arrow and function keys have, does not end it early.
std::vector<Key> drain(KeyDecoder& decoder) {
  std::vector<Key> keys;
  while (const auto key = decoder.nextKey()) keys.push_back(*key);
  return keys;
}

// Feeds the bytes a fixed time apart from the given start, then lets the decoder settle.
std::vector<Key> decode(const std::string& bytes, milliseconds apart = milliseconds(0)) {
  KeyDecoder decoder;
  Time at{1000};
  // With the default gap of 0 all the bytes share one time, as when a single read returns a whole
  // sequence. With 20 ms, the seven bytes of "\x1b[15;5~" spread over 120 ms.
  for (const char byte : bytes) {
    decoder.feed(static_cast<unsigned char>(byte), at);
    at += apart;
  }
  // Ten seconds of silence settles what the decoder still holds: a lone Esc comes out as a key and
  // an unfinished sequence is dropped. Without this call the "Esc" case would drain nothing.
  decoder.idle(at + milliseconds(10'000));
  return drain(decoder);
}

// Makes a byte string readable in failure messages, where raw escape bytes would act on the
// terminal that shows them. For example "\x1b\xd0\x96" becomes "ESC \xd0 \x96 ".
std::string printable(const std::string& bytes) {
  std::string out;
  for (const char c : bytes) {
    // Plain char may be signed; without the cast a byte such as 0xD0 would be negative, and its
    // shifted value would index kHex out of bounds.
    const auto byte = static_cast<unsigned char>(c);
    if (byte == 0x1B) {
      out += "ESC ";
    } else if (byte < 0x20 || byte >= 0x7F) {
      static constexpr char kHex[] = "0123456789abcdef";
      out += std::string("\\x") + kHex[byte >> 4] + kHex[byte & 15] + " ";
    } else {
      out += c;
    }
  }
  return out;
}

// A key that has only a scan code. Its character is 0, which is how the expected values tell Home
// (0, 0x47) from a typed letter.
constexpr Key k(unsigned char scanCode) { return Key{0, scanCode}; }

// One row of the table: the bytes a terminal sends and the keys they must give. The terminal and
// key names serve only the failure message; no test branches on them.
struct SequenceCase {
  const char* terminal;
  const char* key;
  // A std::string and not a C string, because Ctrl-@ sends a zero byte. That row builds its value
  // with an explicit length of 1, since a literal "\0" would convert to an empty string.
  std::string bytes;
  std::vector<Key> expected;  // empty: no key of the program, nothing at all
  // False for the prefixes that a following byte continues (Alt with "[" or "O").
  bool complete = true;
};

// Found by googletest when it prints a test's parameter, so a failure shows the terminal, the key
// and its bytes.
std::ostream& operator<<(std::ostream& out, const SequenceCase& c) {
  return out << c.terminal << " " << c.key << ": " << printable(c.bytes);
}

// The table is built on the first call and shared by the parameterised tests and the random
// streams of known keys. Literals such as "\x1b" "a" are split in two because a hex escape takes
// every hex digit that follows, so "\x1ba" would be read as one number. Keep the split when adding
// a row whose next character is 0-9, a-f or A-F.
const std::vector<SequenceCase>& sequenceCases() {
  static const std::vector<SequenceCase> cases = {
      // xterm, normal and application cursor keys.
      {"xterm", "Up", "\x1b[A", {keys::kUp}},
      {"xterm", "Down", "\x1b[B", {keys::kDown}},
      {"xterm", "Right", "\x1b[C", {keys::kRight}},
      {"xterm", "Left", "\x1b[D", {keys::kLeft}},
      {"xterm", "Up (application)", "\x1bOA", {keys::kUp}},
      {"xterm", "Down (application)", "\x1bOB", {keys::kDown}},
      {"xterm", "Right (application)", "\x1bOC", {keys::kRight}},
      {"xterm", "Left (application)", "\x1bOD", {keys::kLeft}},
      {"xterm", "Home", "\x1b[H", {k(0x47)}},
      {"xterm", "End", "\x1b[F", {k(0x4F)}},
      {"xterm", "Home (application)", "\x1bOH", {k(0x47)}},
      {"xterm", "End (application)", "\x1bOF", {k(0x4F)}},
      {"xterm", "Insert", "\x1b[2~", {k(0x52)}},
      {"xterm", "Delete", "\x1b[3~", {k(0x53)}},
      {"xterm", "PgUp", "\x1b[5~", {k(0x49)}},
      {"xterm", "PgDn", "\x1b[6~", {k(0x51)}},
      {"xterm", "F1", "\x1bOP", {keys::kF1}},
      {"xterm", "F2", "\x1bOQ", {k(0x3C)}},
      {"xterm", "F3", "\x1bOR", {k(0x3D)}},
      {"xterm", "F4", "\x1bOS", {k(0x3E)}},
      {"xterm", "F5", "\x1b[15~", {k(0x3F)}},
      {"xterm", "F6", "\x1b[17~", {k(0x40)}},
      {"xterm", "F7", "\x1b[18~", {k(0x41)}},
      {"xterm", "F8", "\x1b[19~", {k(0x42)}},
      {"xterm", "F9", "\x1b[20~", {k(0x43)}},
      {"xterm", "F10", "\x1b[21~", {k(0x44)}},
      {"xterm", "F11", "\x1b[23~", {k(0x85)}},
      {"xterm", "F12", "\x1b[24~", {k(0x86)}},
      {"xterm", "Shift-Up", "\x1b[1;2A", {keys::kUp}},
      {"xterm", "Shift-Right", "\x1b[1;2C", {keys::kRight}},
      {"xterm", "Alt-Up", "\x1b[1;3A", {k(0x98)}},
      {"xterm", "Alt-Left", "\x1b[1;3D", {k(0x9B)}},
      {"xterm", "Ctrl-Up", "\x1b[1;5A", {k(0x8D)}},
      {"xterm", "Ctrl-Down", "\x1b[1;5B", {k(0x91)}},
      {"xterm", "Ctrl-Right", "\x1b[1;5C", {k(0x74)}},
      {"xterm", "Ctrl-Left", "\x1b[1;5D", {k(0x73)}},
      {"xterm", "Ctrl-Shift-Down", "\x1b[1;6B", {k(0x91)}},
      {"xterm", "Ctrl-Alt-Right", "\x1b[1;7C", {k(0x9D)}},
      {"xterm", "Ctrl-Home", "\x1b[1;5H", {k(0x77)}},
      {"xterm", "Shift-End", "\x1b[1;2F", {k(0x4F)}},
      {"xterm", "Ctrl-PgDn", "\x1b[6;5~", {k(0x76)}},
      {"xterm", "Alt-Delete", "\x1b[3;3~", {k(0xA3)}},
      {"xterm", "Shift-F1", "\x1b[1;2P", {k(0x54)}},
      {"xterm", "Ctrl-F1", "\x1b[1;5P", {k(0x5E)}},
      {"xterm", "Alt-F4", "\x1b[1;3S", {k(0x6B)}},
      {"xterm", "Ctrl-F5", "\x1b[15;5~", {k(0x62)}},
      {"xterm", "Alt-F12", "\x1b[24;3~", {k(0x8C)}},
      {"xterm", "Shift-F1 (old)", "\x1bO2P", {k(0x54)}},
      {"xterm", "Shift-Tab", "\x1b[Z", {k(0x0F)}},
      {"xterm", "keypad 0", "\x1bOp", {keys::character('0')}},
      {"xterm", "keypad 9", "\x1bOy", {keys::character('9')}},
      {"xterm", "keypad Enter", "\x1bOM", {keys::kEnter}},
      {"xterm", "keypad +", "\x1bOk", {keys::character('+')}},
      {"xterm", "keypad -", "\x1bOm", {keys::character('-')}},
      {"xterm", "keypad .", "\x1bOn", {keys::character('.')}},
      {"xterm", "keypad *", "\x1bOj", {keys::character('*')}},
      {"xterm", "keypad /", "\x1bOo", {keys::character('/')}},
      {"xterm", "keypad 5", "\x1b[E", {k(0x4C)}},
      {"xterm", "keypad 5 (application)", "\x1bOE", {k(0x4C)}},
      {"xterm", "Alt-a", "\x1b" "a", {k(0x1E)}},
      {"xterm", "Alt-Q", "\x1bQ", {k(0x10)}},
      {"xterm", "Alt-x", "\x1bx", {k(0x2D)}},
      {"xterm", "Alt-m", "\x1bm", {k(0x32)}},
      {"xterm", "Alt-1", "\x1b" "1", {k(0x78)}},
      {"xterm", "Alt-0", "\x1b" "0", {k(0x81)}},
      {"xterm", "Alt-Cyrillic", "\x1b\xd0\x96", {}},
      {"xterm", "Alt-[", "\x1b[", {}, false},
      {"xterm", "Alt-O", "\x1bO", {}, false},
      {"xterm", "Alt-Enter", "\x1b\r", {}},
      {"xterm", "Alt-Backspace", "\x1b\x7f", {}},
      {"xterm", "Alt-Esc", "\x1b\x1b", {}},
      {"xterm", "focus in", "\x1b[I", {}},
      {"xterm", "focus out", "\x1b[O", {}},
      {"xterm", "bracketed paste start", "\x1b[200~", {}},
      {"xterm", "SGR mouse", "\x1b[<0;10;5M", {}},
      {"xterm", "device attributes", "\x1b[?1;2c", {}},
      {"xterm", "modifyOtherKeys Ctrl-Tab", "\x1b[27;5;9~", {}},
      {"xterm", "F13", "\x1b[25~", {}},
      {"kitty", "Ctrl-a", "\x1b[97;5u", {}},
      // screen and tmux.
      {"screen", "Home", "\x1b[1~", {k(0x47)}},
      {"screen", "End", "\x1b[4~", {k(0x4F)}},
      {"screen", "Insert", "\x1b[2~", {k(0x52)}},
      {"screen", "F1", "\x1bOP", {keys::kF1}},
      {"screen", "F10", "\x1b[21~", {k(0x44)}},
      {"screen", "Up", "\x1bOA", {keys::kUp}},
      {"tmux", "Ctrl-Right", "\x1b[1;5C", {k(0x74)}},
      {"tmux", "Shift-Up", "\x1b[1;2A", {keys::kUp}},
      {"tmux", "Ctrl-Home", "\x1b[1;5H", {k(0x77)}},
      {"tmux", "Shift-F12", "\x1b[24;2~", {k(0x88)}},
      {"tmux", "keypad 7", "\x1bOw", {keys::character('7')}},
      // The Linux console.
      {"linux", "F1", "\x1b[[A", {keys::kF1}},
      {"linux", "F2", "\x1b[[B", {k(0x3C)}},
      {"linux", "F3", "\x1b[[C", {k(0x3D)}},
      {"linux", "F4", "\x1b[[D", {k(0x3E)}},
      {"linux", "F5", "\x1b[[E", {k(0x3F)}},
      {"linux", "F6", "\x1b[17~", {k(0x40)}},
      {"linux", "F12", "\x1b[24~", {k(0x86)}},
      {"linux", "Home", "\x1b[1~", {k(0x47)}},
      {"linux", "End", "\x1b[4~", {k(0x4F)}},
      {"linux", "Delete", "\x1b[3~", {k(0x53)}},
      {"linux", "PgUp", "\x1b[5~", {k(0x49)}},
      {"linux", "keypad 5", "\x1b[G", {k(0x4C)}},
      {"linux", "Up", "\x1b[A", {keys::kUp}},
      // rxvt.
      {"rxvt", "Home", "\x1b[7~", {k(0x47)}},
      {"rxvt", "End", "\x1b[8~", {k(0x4F)}},
      {"rxvt", "F1", "\x1b[11~", {keys::kF1}},
      {"rxvt", "F2", "\x1b[12~", {k(0x3C)}},
      {"rxvt", "F3", "\x1b[13~", {k(0x3D)}},
      {"rxvt", "F4", "\x1b[14~", {k(0x3E)}},
      {"rxvt", "F5", "\x1b[15~", {k(0x3F)}},
      {"rxvt", "Shift-Up", "\x1b[a", {keys::kUp}},
      {"rxvt", "Shift-Left", "\x1b[d", {keys::kLeft}},
      {"rxvt", "Ctrl-Up", "\x1bOa", {k(0x8D)}},
      {"rxvt", "Ctrl-Right", "\x1bOc", {k(0x74)}},
      {"rxvt", "Alt-Up", "\x1b\x1b[A", {k(0x98)}},
      {"rxvt", "Alt-F1", "\x1b\x1b[11~", {k(0x68)}},
      {"rxvt", "Alt-Home", "\x1b\x1b[7~", {k(0x97)}},
      {"rxvt", "Shift-Home", "\x1b[7$", {k(0x47)}},
      {"rxvt", "Ctrl-Home", "\x1b[7^", {k(0x77)}},
      {"rxvt", "Ctrl-Shift-Home", "\x1b[7@", {k(0x77)}},
      {"rxvt", "Ctrl-F1", "\x1b[11^", {k(0x5E)}},
      {"rxvt", "Ctrl-Delete", "\x1b[3^", {k(0x93)}},
      {"rxvt", "keypad Enter", "\x1bOM", {keys::kEnter}},
      // Typed characters and control keys.
      {"any", "digit", "7", {keys::character('7')}},
      {"any", "Cyrillic letter in UTF-8", "\xd0\x96", {keys::character(0x86)}},
      {"any", "box drawing in UTF-8", "\xe2\x95\x94", {keys::character(0xC9)}},
      {"any", "a letter code page 866 lacks", "\xe2\x82\xac", {}},
      {"any", "Enter", "\r", {keys::kEnter}},
      {"any", "Enter as LF", "\n", {keys::kEnter}},
      {"any", "Ctrl-C", "\x03", {keys::kCtrlBreak}},
      {"any", "Backspace", "\x7f", {Key{8, 0x0E}}},
      {"any", "Tab", "\t", {Key{9, 0x0F}}},
      {"any", "Ctrl-@", std::string(1, '\0'), {k(0x03)}},
      {"any", "Esc", "\x1b", {keys::kEsc}},
  };
  return cases;
}

class SequenceTest : public ::testing::TestWithParam<SequenceCase> {};

// All the bytes arrive at one instant, so the result depends on the bytes alone and not on the
// delays, until the final settling.
TEST_P(SequenceTest, GivesTheBiosKeyOrNothing) {
  EXPECT_EQ(decode(GetParam().bytes), GetParam().expected);
}

// 20 ms is below the escape delay, so the Esc that begins a sequence must not be taken for the Esc
// key while its next byte is on the way, as may happen over a slow connection.
TEST_P(SequenceTest, GivesTheSameWhenTheBytesArriveTwentyMillisecondsApart) {
  EXPECT_EQ(decode(GetParam().bytes, milliseconds(20)), GetParam().expected);
}

TEST_P(SequenceTest, LeavesNoByteBehindForTheNextKey) {
  // After a bare "\x1b[" or "\x1bO" the probe byte would rightly be read as part of the sequence,
  // so these rows cannot be checked this way.
  if (!GetParam().complete) return;
  std::vector<Key> expected = GetParam().expected;
  // A digit is a strict probe: a decoder still inside a sequence would take it as a parameter and
  // the key would be missing. The row "\x1b\x1b" is checked as well, although the same two bytes
  // also begin rxvt's Alt sequences.
  expected.push_back(keys::character('1'));
  // A lone Esc waits for its delay before the next key; every other sequence is complete.
  const bool loneEsc = GetParam().bytes == "\x1b";
  KeyDecoder decoder;
  Time at{0};
  for (const char byte : GetParam().bytes) decoder.feed(static_cast<unsigned char>(byte), at);
  // Without this wait the bytes would read as "\x1b" "1", which is Alt-1 in the table. Exactly
  // kEscapeDelay is enough; the limit itself counts as passed.
  if (loneEsc) at += KeyDecoder::kEscapeDelay;
  decoder.feed('1', at);
  EXPECT_EQ(drain(decoder), expected);
}

// Runs each row of the table through the three tests above, so a new row is covered by all of them
// without further code.
INSTANTIATE_TEST_SUITE_P(Terminals, SequenceTest, ::testing::ValuesIn(sequenceCases()));

// Pins both sides of the limit: one millisecond before it the Esc is still held, and at the limit
// itself it is a key.
TEST(KeyDecoder, ALoneEscIsEscOnlyOnceTheDelayHasPassedWithoutAByte) {
  KeyDecoder decoder;
  decoder.feed(0x1B, Time{100});
  // The deadline tells a reader how long it may wait for input before it has to call idle. It
  // counts from the time given with the Esc byte, here 100.
  EXPECT_EQ(decoder.deadline(), Time{100} + KeyDecoder::kEscapeDelay);
  decoder.idle(Time{100} + KeyDecoder::kEscapeDelay - milliseconds(1));
  EXPECT_EQ(decoder.nextKey(), std::nullopt);
  decoder.idle(Time{100} + KeyDecoder::kEscapeDelay);
  EXPECT_EQ(decoder.nextKey(), keys::kEsc);
  // With nothing held there is no deadline, so a reader can wait for the next byte without a time
  // limit.
  EXPECT_EQ(decoder.deadline(), std::nullopt);
}

// No idle call comes between the bytes, so feed itself has to notice from the byte's time that the
// held Esc is due. It gives Esc first and then treats "[" and "B" as typed characters; inside the
// delay the same three bytes would be Down.
TEST(KeyDecoder, AByteAfterTheDelayFollowsEscAsAKeyOfItsOwn) {
  KeyDecoder decoder;
  decoder.feed(0x1B, Time{0});
  decoder.feed('[', KeyDecoder::kEscapeDelay);
  decoder.feed('B', KeyDecoder::kEscapeDelay);
  EXPECT_EQ(drain(decoder), (std::vector<Key>{keys::kEsc, keys::character('['), keys::character('B')}));
}

// The short escape delay applies only to the byte right after Esc, here 30 ms later. Once "[" has
// come, the gaps of 170 and 200 ms must not break the sequence, and the whole is Ctrl-Right
// (0x74).
TEST(KeyDecoder, TheRestOfABegunSequenceMayComeSlowly) {
  KeyDecoder decoder;
  decoder.feed(0x1B, Time{0});
  decoder.feed('[', Time{30});
  decoder.feed('1', Time{200});
  decoder.feed(';', Time{400});
  decoder.feed('5', Time{600});
  decoder.feed('C', Time{800});
  EXPECT_EQ(drain(decoder), std::vector<Key>{k(0x74)});
}

TEST(KeyDecoder, ASequenceCutShortGivesNothingAndTheNextByteStandsAlone) {
  KeyDecoder decoder;
  for (const char byte : std::string("\x1b[1;5")) decoder.feed(static_cast<unsigned char>(byte), Time{0});
  // At exactly kSequenceDelay the unfinished sequence is given up. Its bytes are dropped and not
  // replayed as typed characters, and its Esc does not become an Esc key.
  decoder.idle(KeyDecoder::kSequenceDelay);
  EXPECT_EQ(decoder.nextKey(), std::nullopt);
  // "A" is chosen because it would have completed "\x1b[1;5A", which is Ctrl-Up. Getting the plain
  // letter proves that no state of the abandoned sequence remains.
  decoder.feed('A', KeyDecoder::kSequenceDelay);
  EXPECT_EQ(drain(decoder), std::vector<Key>{keys::character('A')});
}

// Ctrl-C must work in whatever state the decoder is, or a stray prefix could swallow the user's
// break. What was held is discarded, so exactly one key comes out. The last case stops inside a
// UTF-8 character: 0xD0 announces a second byte that never comes.
TEST(KeyDecoder, CtrlCCountsInsideAnySequence) {
  for (const std::string bytes : {"\x1b\x03", "\x1b[\x03", "\x1b[1;\x03", "\x1bO\x03", "\x1b\x1b\x03",
                                  "\x1b[[\x03", "\xd0\x03"}) {
    EXPECT_EQ(decode(bytes), std::vector<Key>{keys::kCtrlBreak}) << printable(bytes);
  }
}

// An Esc byte drops the unfinished sequence and starts over. In the first stream "\x1b[1" vanishes
// and "\x1b[A" gives Up; in the second the final Esc has no byte after it, so the settling in
// decode turns it into the Esc key.
TEST(KeyDecoder, EscInsideASequenceBeginsANewOne) {
  EXPECT_EQ(decode("\x1b[1\x1b[A"), std::vector<Key>{keys::kUp});
  EXPECT_EQ(decode("\x1b[1;5\x1b"), std::vector<Key>{keys::kEsc});
}

TEST(KeyDecoder, TypesInTheTerminalsSingleByteCharset) {
  InputCharset koi8;
  koi8.utf8 = false;
  for (std::size_t byte = 0; byte < 0x80; ++byte) koi8.singleByte[byte] = static_cast<char32_t>(byte);
  // A typed byte passes through Unicode on its way to code page 866: 0xF6 becomes Ж by this entry,
  // and Ж is 0x86 there. The arrow sequence at the end shows that escape sequences still work with
  // a single-byte set.
  koi8.singleByte[0xF6] = U'Ж';
  KeyDecoder decoder(koi8);
  for (const char byte : std::string("\xf6" "5\x1b[A")) decoder.feed(static_cast<unsigned char>(byte), Time{0});
  EXPECT_EQ(drain(decoder), (std::vector<Key>{keys::character(0x86), keys::character('5'), keys::kUp}));
}

// Random streams of bytes in which escape prefixes abound, with random gaps and idle calls
// between the bytes, as a reader that waits for the decoder's deadline would make them.
struct TimedByte {
  unsigned char byte;
  Time at;
};

// Draws 75% of the bytes from kCommon, 15% from printable ASCII, 7% from 0x80-0xFF and 3% from the
// control codes. Evenly drawn bytes would rarely form the beginning of a sequence, so the
// decoder's inner states would hardly be reached.
unsigned char randomByte(std::mt19937& random) {
  static constexpr std::string_view kCommon = "\x1b\x1b\x1b\x1b\x1b[[[OOO0123456789;;;~~$^@ABCDHFPQRSabcdpqyMZu<?";
  std::uniform_int_distribution<int> choice(0, 99);
  const int pick = choice(random);
  // The draw is 0-99 and kCommon has 51 characters, so the first 49 come up twice as often as the
  // last two. Repeating a character raises its share: the five Esc bytes take 10 of the 100 draws.
  // Characters beyond the hundredth would never be drawn.
  if (pick < 75) return static_cast<unsigned char>(kCommon[static_cast<std::size_t>(choice(random)) % kCommon.size()]);
  if (pick < 90) return static_cast<unsigned char>(std::uniform_int_distribution<int>(0x20, 0x7E)(random));
  if (pick < 97) return static_cast<unsigned char>(std::uniform_int_distribution<int>(0x80, 0xFF)(random));
  return static_cast<unsigned char>(std::uniform_int_distribution<int>(0, 0x1F)(random));
}

// 70% of the gaps are 0-5 ms, like bytes of one sequence, 15% are 6-39 ms, still under the escape
// delay, and 15% are 40-400 ms. The long ones give a lone Esc time to become a key. If
// kEscapeDelay changes, these bounds have to be looked at again.
milliseconds randomGap(std::mt19937& random) {
  std::uniform_int_distribution<int> choice(0, 99);
  const int pick = choice(random);
  if (pick < 70) return milliseconds(std::uniform_int_distribution<int>(0, 5)(random));
  if (pick < 85) return milliseconds(std::uniform_int_distribution<int>(6, 39)(random));
  return milliseconds(std::uniform_int_distribution<int>(40, 400)(random));
}

// Checks one direction: an Esc key must be explained by an Esc byte directly before a long enough
// silence. Keys other than Esc are ignored. Esc can come out at three points, in idle between
// bytes, in feed and in the last idle, and each has its own check.
TEST(KeyDecoderProperty, RandomStreamsGiveEscOnlyForAnEscByteThatStoodAloneForTheDelay) {
  // A fixed seed repeats the same streams on each run, so the stream number in a failure message
  // leads back to the same bytes. The distributions' mapping is left to the standard library, so
  // another library may draw different streams.
  std::mt19937 random(20261222);
  int escapes = 0;
  for (int stream = 0; stream < 2000; ++stream) {
    const int length = std::uniform_int_distribution<int>(1, 40)(random);
    std::vector<TimedByte> bytes;
    Time at{0};
    for (int i = 0; i < length; ++i) {
      at += randomGap(random);
      bytes.push_back({randomByte(random), at});
    }
    KeyDecoder decoder;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      // Before each byte the reader may have woken at the deadline or at any time before it.
      if (i > 0) {
        const Time gapStart = bytes[i - 1].at;
        // The wake time lies between the two bytes, both ends included, so time never runs
        // backwards for the decoder. For bytes at 100 and 300 it is somewhere in 100-300.
        const Time wake = gapStart + milliseconds(std::uniform_int_distribution<int>(
                                         0, static_cast<int>((bytes[i].at - gapStart).count()))(random));
        decoder.idle(wake);
        while (const auto key = decoder.nextKey()) {
          if (*key != keys::kEsc) continue;
          ++escapes;
          ASSERT_EQ(bytes[i - 1].byte, 0x1B) << "stream " << stream << " byte " << i;
          ASSERT_GE(wake - bytes[i - 1].at, KeyDecoder::kEscapeDelay) << "stream " << stream;
        }
      }
      // If the wake-up came too early for the held Esc, this byte's own time may still show that
      // the delay has passed, and then feed gives the Esc. The silence is therefore measured up to
      // this byte and not up to the wake-up.
      decoder.feed(bytes[i].byte, bytes[i].at);
      while (const auto key = decoder.nextKey()) {
        if (*key != keys::kEsc) continue;
        ++escapes;
        // Must stand before the uses of bytes[i - 1], because for i = 0 the unsigned index would
        // wrap around. It is also a check of its own: the first byte has nothing before it that
        // could give Esc.
        ASSERT_GT(i, 0u);
        ASSERT_EQ(bytes[i - 1].byte, 0x1B) << "stream " << stream << " byte " << i;
        ASSERT_GE(bytes[i].at - bytes[i - 1].at, KeyDecoder::kEscapeDelay) << "stream " << stream;
      }
    }
    // The last gap may be too short to release a final Esc. That Esc then stays in the decoder and
    // is not counted, which this property allows.
    const Time end = bytes.back().at + randomGap(random);
    decoder.idle(end);
    while (const auto key = decoder.nextKey()) {
      if (*key != keys::kEsc) continue;
      ++escapes;
      ASSERT_EQ(bytes.back().byte, 0x1B) << "stream " << stream;
      ASSERT_GE(end - bytes.back().at, KeyDecoder::kEscapeDelay) << "stream " << stream;
    }
  }
  // The streams do hold lone Esc bytes, and those are found.
  EXPECT_GT(escapes, 100);
}

// The opposite direction of the property above: an Esc byte with silence before and after it must
// never be lost, whatever random bytes were held before it.
TEST(KeyDecoderProperty, AnEscByteAloneForTheDelayOnBothSidesIsAlwaysEsc) {
  std::mt19937 random(5);
  for (int stream = 0; stream < 2000; ++stream) {
    KeyDecoder decoder;
    Time at{0};
    int lone = 0;
    int escapes = 0;
    for (int i = 0; i < 30; ++i) {
      // About one step in five is a lone Esc; the others feed a random byte after a random gap to
      // leave the decoder in varied states.
      const bool loneEsc = std::uniform_int_distribution<int>(0, 4)(random) == 0;
      if (loneEsc) {
        // Long enough for anything held before it to be settled.
        at += KeyDecoder::kSequenceDelay;
        decoder.feed(0x1B, at);
        at += KeyDecoder::kEscapeDelay;
        decoder.idle(at);
        ++lone;
      } else {
        at += randomGap(random);
        decoder.feed(randomByte(random), at);
      }
      while (const auto key = decoder.nextKey()) escapes += *key == keys::kEsc;
    }
    decoder.idle(at + KeyDecoder::kSequenceDelay);
    while (const auto key = decoder.nextKey()) escapes += *key == keys::kEsc;
    // At least, not exactly: randomByte also yields Esc bytes, and one of those followed by a long
    // enough gap gives a further Esc key.
    ASSERT_GE(escapes, lone) << "stream " << stream;
  }
}

TEST(KeyDecoderProperty, StreamsOfKnownKeysGiveExactlyTheirKeys) {
  std::mt19937 random(866);
  std::vector<SequenceCase> known;
  for (const SequenceCase& c : sequenceCases()) {
    // A lone Esc is left out because the next key's bytes could follow within its delay and join
    // it. Rows without keys are left out too; among them are "\x1b[" and "\x1bO", which would
    // swallow the start of the next key.
    if (c.bytes != "\x1b" && c.bytes.size() > 0 && !c.expected.empty()) known.push_back(c);
  }
  for (int stream = 0; stream < 1000; ++stream) {
    KeyDecoder decoder;
    std::vector<Key> expected;
    std::vector<Key> got;
    Time at{0};
    for (int i = 0; i < 20; ++i) {
      const SequenceCase& c = known[std::uniform_int_distribution<std::size_t>(0, known.size() - 1)(random)];
      // Between keys any gap; within a key's bytes less than the escape delay.
      at += randomGap(random);
      for (const char byte : c.bytes) {
        decoder.feed(static_cast<unsigned char>(byte), at);
        // At most 39 ms, so an Esc that begins a sequence is never released on its own. The time
        // also moves after a key's last byte, which only lengthens the gap before the next key.
        at += milliseconds(std::uniform_int_distribution<int>(0, 39)(random));
      }
      expected.insert(expected.end(), c.expected.begin(), c.expected.end());
      while (const auto key = decoder.nextKey()) got.push_back(*key);
    }
    decoder.idle(at + KeyDecoder::kSequenceDelay);
    while (const auto key = decoder.nextKey()) got.push_back(*key);
    // Compares the whole lists, so a lost, extra or misplaced key fails, as does a byte of one key
    // that leaks into the next.
    ASSERT_EQ(got, expected) << "stream " << stream;
  }
}

}  // namespace
}  // namespace crtbeam::terminal
