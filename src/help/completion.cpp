// The bash completion script, its coding letters taken from the registry.
#include "help/completion.hpp"

#include "coding/codings.hpp"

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

}  // namespace

std::string bash_completion_script()
{
    const std::string inputs = letters(false);
    const std::string outputs = letters(true);
    std::string option_words = "-h -f -r -k -v -d -u -t -b -w '-\\$'";
    for (char letter : inputs) {
        option_words += " -";
        option_words += letter;
    }
    std::string script;
    script += "# bash completion for kodrix; its coding letters come from kodrix's own list of codings.\n";
    script += "_kodrix()\n";
    script += "{\n";
    script += "    local cur=${COMP_WORDS[COMP_CWORD]}\n";
    script += "    local outputs=" + outputs + " i\n";
    script += "    COMPREPLY=()\n";
    script += "    case $cur in\n";
    script += "    --*)\n";
    script += "        COMPREPLY=($(compgen -W '--help --version --info --translit' -- \"$cur\"))\n";
    script += "        return\n";
    script += "        ;;\n";
    script += "    -[" + inputs + "]*)\n";
    script += "        # -XY: X as typed, then each coding the output may be\n";
    script += "        for ((i = 0; i < ${#outputs}; i++)); do\n";
    script +=
        "            [[ -${cur:1:1}${outputs:i:1} == \"$cur\"* ]] && COMPREPLY+=(\"-${cur:1:1}${outputs:i:1}\")\n";
    script += "        done\n";
    script += "        return\n";
    script += "        ;;\n";
    script += "    -*)\n";
    script +=
        "        COMPREPLY=($(compgen -W \"" + option_words + " --help --version --info --translit\" -- \"$cur\"))\n";
    script += "        return\n";
    script += "        ;;\n";
    script += "    esac\n";
    script += "    if declare -F _filedir >/dev/null; then\n";
    script += "        _filedir\n";
    script += "    else\n";
    script += "        compopt -o filenames 2>/dev/null\n";
    script += "        COMPREPLY=($(compgen -f -- \"$cur\"))\n";
    script += "    fi\n";
    script += "}\n";
    script += "complete -F _kodrix kodrix\n";
    return script;
}

}  // namespace kodrix
