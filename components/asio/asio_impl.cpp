// Boost.Asio's implementation, compiled once for the whole build: every unit that includes Asio
// is compiled with BOOST_ASIO_SEPARATE_COMPILATION (cmake/Dependencies.cmake) and finds these
// definitions here at link time.
#include <boost/asio/impl/src.hpp>
