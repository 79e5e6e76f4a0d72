// The BIOS keyboard service: wait for one key and give its character and scan code.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <vector>

namespace crtbeam::terminal {

struct Key {
  unsigned char character = 0;  // code page 866; 0 for a special key
  unsigned char scanCode = 0;
  friend bool operator==(const Key&, const Key&) = default;
};

namespace keys {
inline constexpr Key kEnter{13, 0x1C};
inline constexpr Key kEsc{27, 0x01};
inline constexpr Key kF1{0, 0x3B};
inline constexpr Key kUp{0, 0x48};
inline constexpr Key kDown{0, 0x50};
inline constexpr Key kRight{0, 0x4D};
inline constexpr Key kLeft{0, 0x4B};
inline constexpr Key kCtrlBreak{0, 0};
inline constexpr Key character(unsigned char c) { return Key{c, 0}; }
}  // namespace keys

class Keyboard {
 public:
  virtual ~Keyboard() = default;
  virtual Key waitKey() = 0;
};

// Replays a list of keys, for tests. Running out of keys is a fault of the test script.
class ScriptedKeyboard : public Keyboard {
 public:
  struct Exhausted : std::logic_error {
    Exhausted() : std::logic_error("the scripted keyboard ran out of keys") {}
  };

  ScriptedKeyboard() = default;
  explicit ScriptedKeyboard(std::vector<Key> keys) : keys_(std::move(keys)) {}

  void add(Key key) { keys_.push_back(key); }
  Key waitKey() override {
    if (next_ >= keys_.size()) throw Exhausted();
    return keys_[next_++];
  }
  std::size_t remaining() const { return keys_.size() - next_; }

 private:
  std::vector<Key> keys_;
  std::size_t next_ = 0;
};

}  // namespace crtbeam::terminal
