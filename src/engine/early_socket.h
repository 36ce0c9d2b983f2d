#pragma once
// A TCP connection to an IMAP server begun before this process was ready to use it (the program
// that starts the engine connects while the engine's libraries load, so the server starts its
// side meanwhile). The next imap::Connection::open of the same host (compared without regard to
// ASCII case) and port takes it instead of connecting anew, once it proves connected; one that
// failed is closed and open connects as usual.
#include <cstdint>
#include <string>

namespace mail::engine::imap {

// Takes ownership of `fd` (a later offer replaces an unused one, which is closed; a negative fd
// only withdraws it) and keeps it from being inherited by programs started later.
void offer_early_socket(int fd, std::string host, std::uint16_t port);

}  // namespace mail::engine::imap
