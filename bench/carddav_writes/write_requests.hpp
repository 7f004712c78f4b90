#pragma once
// PUT and DELETE requests as the desktop's clients write them, complete bytes built before a
// clock starts, and the check of their answers.

#include <string>

#include "http_client.hpp"

namespace kinroll::bench_carddav_writes {

enum class PutKind {
  Create,   // If-None-Match: *, as vdirsyncer and EDS create
  Replace,  // no condition, as GNOME Contacts (through folks and EDS) writes
};

std::string put_request(const std::string& authorization, const std::string& name,
                        const std::string& card, PutKind kind);
std::string delete_request(const std::string& authorization, const std::string& name);

// Throws naming `what` unless `response` has `status`.
void expect_status(const testing::HttpResponse& response, int status, const std::string& what);

}  // namespace kinroll::bench_carddav_writes
