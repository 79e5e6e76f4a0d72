// A C++ program that does nothing: the cost of starting a process, for comparison.
int main() { return 0; }
