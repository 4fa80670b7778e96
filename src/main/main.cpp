// The entry point: everything else lives in the library.
#include "base/system.hpp"
#include "main/run.hpp"

#include <string>
#include <vector>

int main(int argc, char** argv)
{
    const std::vector<std::string> words = kodrix::program_arguments(argc, argv);
    std::vector<const char*> pointers;
    for (const std::string& word : words) {
        pointers.push_back(word.c_str());
    }
    return kodrix::run_kodrix(static_cast<int>(pointers.size()), pointers.data());
}
