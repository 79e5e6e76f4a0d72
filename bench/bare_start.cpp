// A C++ program that does next to nothing: the cost of starting a process with the C++
// runtime, for comparison with a whole headless run.
#include <iostream>

int main() {
  std::cout << "";
  return 0;
}
