// Included before a Boost header that includes <iostream> only for output it never makes here
// (Boost.Math's root finders for BOOST_MATH_INSTRUMENT, uBLAS's errors through Odeint): with
// GCC 12's library every translation unit that includes <iostream> constructs the standard
// streams and the classic locale when the program starts, some 50 000 instructions of every
// start (`crtbeam --version` too). Their declarations serve those headers; nothing of the
// physical model prints through them.
#pragma once

#include <istream>
#include <ostream>

#if defined(__GLIBCXX__) && !defined(_GLIBCXX_IOSTREAM)
#define _GLIBCXX_IOSTREAM 1
namespace std {
extern istream cin;
extern ostream cout;
extern ostream cerr;
extern ostream clog;
}  // namespace std
#endif
