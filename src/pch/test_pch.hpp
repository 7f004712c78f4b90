// The tests' and benches' precompiled header: the core list and googletest, which every test
// file includes.
#include <gtest/gtest.h>

#include <boost/asio/use_future.hpp>

#include "pch/core_pch.hpp"
