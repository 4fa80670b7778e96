// The bash completion script, its coding letters taken from the registry.
#include "help/completion.hpp"

#include "coding/codings.hpp"

#include <string_view>

namespace kodrix {

namespace {

// The letters of every coding that may stand on the input side, and of those
// that may stand on the output side (not the one found from the text).
std::string letters(bool output_side)
{
    std::string found;
    for (const coding_row& row : codings) {
        if (!output_side || row.kind != coding_kind::found) {
            found += row.letter;
        }
    }
    return found;
}

// The script, its letters left as @INPUTS@, @OUTPUTS@ and @CODING_OPTIONS@.
constexpr std::string_view script_template =
    R"(# bash completion for kodrix; its coding letters come from kodrix's own list of codings.
_kodrix()
{
    local cur=${COMP_WORDS[COMP_CWORD]}
    local outputs=@OUTPUTS@ i
    COMPREPLY=()
    case $cur in
    --*)
        COMPREPLY=($(compgen -W '--help --version --info --translit --binary --keep-declarations' -- "$cur"))
        return
        ;;
    -[@INPUTS@]*)
        # -XY: X as typed, then each coding the output may be
        for ((i = 0; i < ${#outputs}; i++)); do
            [[ -${cur:1:1}${outputs:i:1} == "$cur"* ]] && COMPREPLY+=("-${cur:1:1}${outputs:i:1}")
        done
        return
        ;;
    -*)
        COMPREPLY=($(compgen -W "-h -f -r -k -v -d -u -t -b -w '-\$'@CODING_OPTIONS@ --help --version --info --translit --binary --keep-declarations" -- "$cur"))
        return
        ;;
    esac
    if declare -F _filedir >/dev/null; then
        _filedir
    else
        compopt -o filenames 2>/dev/null
        COMPREPLY=($(compgen -f -- "$cur"))
    fi
}
complete -F _kodrix kodrix
)";

void replace_all(std::string& text, std::string_view placeholder, const std::string& value)
{
    for (std::size_t at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder, at)) {
        text.replace(at, placeholder.size(), value);
        at += value.size();
    }
}

}  // namespace

std::string bash_completion_script()
{
    const std::string inputs = letters(false);
    std::string coding_options;
    for (char letter : inputs) {
        coding_options += " -";
        coding_options += letter;
    }
    std::string script(script_template);
    replace_all(script, "@INPUTS@", inputs);
    replace_all(script, "@OUTPUTS@", letters(true));
    replace_all(script, "@CODING_OPTIONS@", coding_options);
    return script;
}

}  // namespace kodrix
