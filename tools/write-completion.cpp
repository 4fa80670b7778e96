// Writes the bash completion script to the file its one argument names.
#include "help/completion.hpp"

#include <fstream>
#include <iostream>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::cerr << "usage: write-completion FILE\n";
        return 2;
    }
    std::ofstream file(argv[1], std::ios::binary);
    file << kodrix::bash_completion_script();
    file.close();
    return file ? 0 : 1;
}
