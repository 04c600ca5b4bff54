// Boost.Asio and Boost.Beast are compiled once, here, for the whole process (separate
// compilation): every other file that uses them includes only their declarations. This keeps
// the slow Beast templates out of all but a few translation units.
#include <boost/asio/impl/src.hpp>
#include <boost/beast/src.hpp>
