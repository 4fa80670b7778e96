// Names as the messages and --info show them: quoted as GNU ls quotes them where they could speak to the terminal.
#pragma once

#include <string>
#include <string_view>

namespace kodrix {

// The name as it is where it is valid UTF-8 without a control character (C0,
// DEL, C1), whatever else it holds (Cyrillic, blanks, quotes); else in the
// shell-escape form of GNU ls, which a shell reads back as the same bytes:
// single-quoted runs, and each control character or byte that is no UTF-8
// as $'\ooo' (or $'\n', $'\t' ...), e.g. 't'$'\033'']0;x'$'\a''.txt'. No
// name can then move the cursor, set a title or forge a line of its own.
std::string shown_name(std::string_view name);

}  // namespace kodrix
