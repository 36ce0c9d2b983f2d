#pragma once
// The program is three executables side by side: `varo-mail` only picks which of the other two
// runs, so a one-shot engine request never loads the window toolkit's libraries (their loading
// alone took longer than most of the request) and the window never loads what it does not use.
// Plain C calls only: the launcher then needs no C++ runtime library, whose loading would cost
// every start more than the launcher's own work.
#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace mail::app {

inline constexpr const char* kWindowProgram = "varo-mail-window";
inline constexpr const char* kEngineProgram = "varo-mail-engine";

// Writes the folder this executable was started from, with its trailing slash, into `out`;
// false when it cannot be told. A bare name is never taken for the current folder, which may
// hold anything.
inline bool own_folder(const char* argv0, char (&out)[PATH_MAX]) {
    ssize_t n = ::readlink("/proc/self/exe", out, sizeof out - 1);
    if (n > 0 && static_cast<std::size_t>(n) < sizeof out - 1) {
        out[n] = '\0';
    } else {
        if (!argv0 || std::strlen(argv0) >= sizeof out) return false;
        std::strcpy(out, argv0);
    }
    char* slash = std::strrchr(out, '/');
    if (!slash) return false;
    slash[1] = '\0';
    return true;
}

// Replaces this process with the named program from the same folder, with the same arguments;
// returns only when that fails, with the exit status to end with.
inline int exec_sibling(const char* name, char** argv) {
    char program[PATH_MAX];
    if (!own_folder(argv[0], program)) {
        std::fprintf(stderr, "varo-mail: cannot find the folder of this program to start %s\n", name);
        return 127;
    }
    if (std::strlen(program) + std::strlen(name) >= sizeof program) {
        std::fprintf(stderr, "varo-mail: cannot start %s: %s\n", name, std::strerror(ENAMETOOLONG));
        return 127;
    }
    std::strcat(program, name);
    ::execv(program, argv);
    std::fprintf(stderr, "varo-mail: cannot start %s: %s\n", program, std::strerror(errno));
    return 127;
}

}  // namespace mail::app
