// Asio and Beast are built in separate-compilation mode (BOOST_ASIO_SEPARATE_COMPILATION and
// BOOST_BEAST_SEPARATE_COMPILATION for every target): their non-template code is compiled here,
// once, instead of inline in every file that includes one of their headers.
#include <boost/asio/impl/src.hpp>
#include <boost/beast/src.hpp>
