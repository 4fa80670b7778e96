// The usage and help texts, as data.
#pragma once

#include "coding/coding_stages.hpp"

#include <string>
#include <string_view>

namespace kodrix {

// The English usage text, a line for each coding among its lines, each
// followed by a line feed.
std::string usage_text();

// "kodrix <version>" and a line feed.
std::string version_text();

// The Russian help text, stored as Windows-1251 bytes with a line for each
// coding among its lines, each line through the recoding of `plan` (table
// and UTF-8 stages) and followed by an untranslated line feed.
std::string help_text(const stage_plan& plan);

}  // namespace kodrix
