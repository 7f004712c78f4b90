#pragma once
// PROPFIND discovery: the fixed properties of each URL, and the address book with its members.

#include <boost/asio/awaitable.hpp>
#include <string>
#include <string_view>

#include "carddav/answer_text.hpp"
#include "carddav/carddav_state.hpp"

namespace kinroll::carddav {

// The multistatus document for `path`; CardDavError::NotFound for a path that names nothing.
boost::asio::awaitable<AnswerText> propfind(std::string path, bool deep, const CardDavState& state);

}  // namespace kinroll::carddav
