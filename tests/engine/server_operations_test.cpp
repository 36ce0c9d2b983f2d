#include "engine/server_operations.h"

#include <gtest/gtest.h>

namespace mail::engine {
namespace {

// The server is searched for the pieces of the id between its double quotes; an id of quotes
// alone leaves nothing to search for.
TEST(LocateMessage, SearchPiecesAreTheIdBetweenItsQuotes) {
    struct Case {
        std::string id;
        std::vector<std::string> pieces;
    } cases[] = {
        {"a@b", {"a@b"}},
        {"\"john doe\"@example.test", {"john doe", "@example.test"}},
        {"a\"b", {"a", "b"}},
        {"@", {"@"}},
        {"\"", {}},
        {"\"\"", {}},
        {"", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(message_id_search_pieces(c.id), c.pieces) << c.id;
}

}  // namespace
}  // namespace mail::engine
