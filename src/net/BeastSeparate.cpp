// Boost.Asio and Boost.Beast are compiled once, here (separate compilation): every other file
// that uses them includes only their declarations. This keeps the slow Beast templates out of
// all but a few translation units. The file is the object library beast_asio, which the SDK
// and the emulator each link privately.
#include <boost/asio/impl/src.hpp>
#include <boost/beast/src.hpp>
