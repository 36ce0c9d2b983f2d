#include <cstring>

#include "app/sibling_program.h"

// Only the engine request is told apart here; everything else, errors and --help included,
// is the window program's to read.
int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--engine-request", std::strlen("--engine-request")) == 0)
            return mail::app::exec_sibling(mail::app::kEngineProgram, argv);
    return mail::app::exec_sibling(mail::app::kWindowProgram, argv);
}
