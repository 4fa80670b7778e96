// What the Windows build of the ground floor shares among its files: handles behind descriptors, wide names.
#pragma once

#include "base/system.hpp"

#include <string>
#include <string_view>

#include <windows.h>

namespace kodrix {

// The handle a descriptor names (the standard ones included), and a new
// descriptor for a handle the caller opened.
HANDLE handle_of(int descriptor);
int adopt_handle(HANDLE handle);

// Names and texts cross the Windows API as UTF-16 and live in kodrix as UTF-8.
std::wstring wide_text(std::string_view utf8);
std::string utf8_text(std::wstring_view wide);

// Records a Windows error as the code last_system_error() gives.
void set_last_windows_error(unsigned long windows_error);

// What the Windows build does by paths: the entries of a directory, a move
// that replaces `to` in one step (no moment without it), a removal.
directory_listing list_directory(const std::string& name);
bool rename_over(const std::string& from, const std::string& to);
bool remove_file(const std::string& name);

// Whether the name's last part is a link (or another reparse point), also
// where Wine shows a Unix link to a file as that file.
bool names_a_link(const std::string& name);

// An entry's path below a directory's, with a separator between them
// unless the directory's ends in one (or in a drive's colon).
std::string path_below(const std::string& directory, const std::string& entry);

}  // namespace kodrix
