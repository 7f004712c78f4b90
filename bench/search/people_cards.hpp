#pragma once
// The bench's address book: generated people with the names of several languages (accented,
// decomposed, with stroke letters, in other scripts), as a vCard file.

#include <cstddef>
#include <filesystem>

namespace kinroll::bench {

// Writes `count` cards: a name, two phones, an e-mail address; an organisation with its
// department on every third, a nickname on every fifth.
void write_people(const std::filesystem::path& file, std::size_t count);

}  // namespace kinroll::bench
