// Boost.JSON and Boost.URL compiled into the Windows program; the Linux build links Debian's
// libraries of them instead.
#include <boost/json/src.hpp>
#include <boost/url/src.hpp>
