// The entry point: everything else lives in the library.
#include "main/run.hpp"

int main(int argc, char** argv)
{
    return kodrix::run_kodrix(argc, argv);
}
