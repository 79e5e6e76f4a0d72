// The reference for a whole-process start: a C++ hello world built as the program is
// (-O2 -static-libstdc++ -static-libgcc), which loads only the C library.
#include <iostream>

int main() {
  std::cout << "hello, world\n";
  return 0;
}
