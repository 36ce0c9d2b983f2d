#pragma once
// The program is three executables side by side: `varo-mail` only picks which of the other two
// runs, so a one-shot engine request never loads the window toolkit's libraries (their loading
// alone took longer than most of the request) and the window never loads what it does not use.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace mail::app {

inline constexpr const char* kWindowProgram = "varo-mail-window";
inline constexpr const char* kEngineProgram = "varo-mail-engine";

// The folder this executable was started from, with its trailing slash; empty when it cannot be
// told. A bare name is never taken for the current folder, which may hold anything.
inline std::string own_folder(const char* argv0) {
    char path[4096];
    ssize_t n = ::readlink("/proc/self/exe", path, sizeof path);
    std::string self = n > 0 && static_cast<std::size_t>(n) < sizeof path ? std::string(path, static_cast<std::size_t>(n))
                                                                          : std::string(argv0 ? argv0 : "");
    std::size_t slash = self.rfind('/');
    return slash == std::string::npos ? std::string() : self.substr(0, slash + 1);
}

// Replaces this process with the named program from the same folder, with the same arguments;
// returns only when that fails, with the exit status to end with.
inline int exec_sibling(const char* name, char** argv) {
    const std::string folder = own_folder(argv[0]);
    if (folder.empty()) {
        std::fprintf(stderr, "varo-mail: cannot find the folder of this program to start %s\n", name);
        return 127;
    }
    const std::string program = folder + name;
    ::execv(program.c_str(), argv);
    std::fprintf(stderr, "varo-mail: cannot start %s: %s\n", program.c_str(), std::strerror(errno));
    return 127;
}

}  // namespace mail::app
