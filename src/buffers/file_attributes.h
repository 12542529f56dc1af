#pragma once

#include <string>

namespace qv {

// Gives the file open as to everything of the file at from that a save keeps: its owner and
// group (first, so set-user-ID and set-group-ID bits survive the mode), its mode, its ACL and
// every extended attribute, security labels included. False with errno when one cannot be.
bool CarryAttributes(const std::string& from, int to);

} // namespace qv
