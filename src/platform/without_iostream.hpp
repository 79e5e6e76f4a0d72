// Included first by a translation unit whose library headers include <iostream> only to name
// the standard stream objects or to print debug output it never makes (CLI11's App::exit and
// deprecation warnings, Boost.Math's root finders under BOOST_MATH_INSTRUMENT, uBLAS's errors
// through Odeint). With GCC 12's library every translation unit that includes <iostream>
// constructs the standard streams and the classic locale when the program starts (a static
// std::ios_base::Init in the header), some 50 000 instructions of every start, `crtbeam
// --version` too. Their declarations serve those headers; nothing of the program prints
// through them, and no translation unit includes <iostream> itself (make bench fails when one
// does).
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
