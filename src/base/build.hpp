// What each build of the ground floor (posix/, windows/) gives the code both builds share; only src/base includes it.
#pragma once

#include "base/private_file.hpp"

#include <cstddef>
#include <cstdint>
#include <string>

namespace kodrix {

// Writes until all is written or a write fails: at `offset` on where one is
// given, else where the descriptor stands. Returns how much was written.
std::size_t write_pieces(int descriptor, const unsigned char* data, std::size_t size, const std::uint64_t* offset);

// A free slot of the names a signal handler removes, taken for a private
// file; -1 where all are taken.
int take_slot();

// Makes the private file in file.directory, its slot taken; false where it
// cannot (last_system_error says why).
bool make_private_file(private_file& file);

// Gives a private file made without a name (Linux's O_TMPFILE) a new one in
// its directory; false where it cannot. A file with a name keeps it.
bool name_private_file(private_file& file);

// Renames the closed private file over `target`, guarded against a signal
// handler that removes private files, unless one is ending the process;
// where it cannot, the file is removed. Its name is forgotten either way.
bool rename_private_file(private_file& file, const std::string& target);

// Lets another private file have the file's slot.
void give_back_slot(private_file& file);

}  // namespace kodrix
