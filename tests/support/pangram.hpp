// The Russian text the end-to-end tests recode: every letter in both cases,
// Ё and ё among them, digits, and an indented line.
#pragma once

#include <string>

namespace kodrix_test {

inline const std::string russian_pangram =
    "Съешь же ещё этих мягких французских булок, да выпей чаю!\n"
    "    ЪЁ ЭХ, ЖИРНЫЕ ЩУКИ: ЦАПЛЯ ФЫРКАЕТ; ЮЛА ВЕРТИТСЯ (ГОД 1234567890).\n";

}  // namespace kodrix_test
