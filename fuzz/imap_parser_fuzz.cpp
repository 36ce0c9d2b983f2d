// The IMAP response parser over arbitrary bytes: it must never crash, hang or read out of
// bounds, and framing must agree with parsing: a complete response's every prefix needs more.
// The stream is also fed as the connection reads it, in pieces of arbitrary size with the
// framing progress kept between reads, and must give exactly the answers of the whole stream.
// The first two bytes choose how often the rest is repeated (so inputs reach far beyond the
// fuzzer's usual lengths, with lines and literals that span many pieces) and the piece sizes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>

#include "engine/imap_parser.h"

using namespace mail::engine::imap;

namespace {

// Piece sizes from a small generator: mostly short pieces, now and then a long one.
class Pieces {
public:
    explicit Pieces(std::uint8_t seed) : state_(seed * 2654435761u + 1) {}
    std::size_t next() {
        state_ = state_ * 1103515245u + 12345u;
        std::uint32_t r = state_ >> 8;
        return r % 8 == 0 ? 1 + r % 70000 : 1 + r % 200;
    }

private:
    std::uint32_t state_;
};

void check_responses_complete(std::string_view stream, const ParserLimits& limits) {
    // Walk the stream as the connection does, response by response.
    while (!stream.empty()) {
        ParseResult result = parse_response(stream, limits);
        auto* complete = std::get_if<Complete>(&result);
        if (!complete) break;
        if (complete->consumed == 0 || complete->consumed > stream.size()) std::abort();
        for (std::size_t cut : {complete->consumed - 1, complete->consumed / 2}) {
            if (!std::holds_alternative<NeedMore>(parse_response(stream.substr(0, cut), limits))) std::abort();
        }
        if (complete->response.fetch && complete->response.fetch->body &&
            complete->response.fetch->body->size() > limits.max_literal_bytes)
            std::abort();
        stream.remove_prefix(complete->consumed);
    }
}

bool same(const Response& a, const Response& b) {
    return a.kind == b.kind && a.tag == b.tag && a.condition == b.condition && a.code == b.code && a.text == b.text &&
           a.name == b.name && a.number == b.number && a.search == b.search &&
           a.fetch.has_value() == b.fetch.has_value() &&
           (!a.fetch || (a.fetch->uid == b.fetch->uid && a.fetch->body == b.fetch->body &&
                         a.fetch->size == b.fetch->size && a.fetch->internal_date == b.fetch->internal_date));
}

void check_pieces_match_whole(std::string_view stream, std::uint8_t seed, const ParserLimits& limits) {
    Pieces pieces(seed);
    std::size_t start = 0;      // where the current response begins
    std::size_t received = 0;   // bytes handed over so far
    FrameProgress progress;
    while (start < stream.size()) {
        std::string_view pending = stream.substr(start, received - start);
        ParseResult piecewise = parse_response(pending, limits, &progress);
        if (auto* more = std::get_if<NeedMore>(&piecewise)) {
            if (more->at_least <= pending.size()) std::abort();
            if (received == stream.size()) {
                // Out of bytes: the whole rest must need more too.
                if (!std::holds_alternative<NeedMore>(parse_response(stream.substr(start), limits))) std::abort();
                return;
            }
            received = std::min(stream.size(), received + pieces.next());
            continue;
        }
        ParseResult whole = parse_response(stream.substr(start), limits);
        if (whole.index() != piecewise.index()) std::abort();
        auto* complete = std::get_if<Complete>(&piecewise);
        if (!complete) return;  // both refused
        const auto& reference = std::get<Complete>(whole);
        if (complete->consumed != reference.consumed || !same(complete->response, reference.response)) std::abort();
        if (progress.line_start != 0 || progress.scanned != 0) std::abort();
        start += complete->consumed;
        received = std::max(received, start);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ParserLimits limits;
    limits.max_literal_bytes = 1 << 18;
    limits.max_response_bytes = 1 << 20;
    if (size < 2) return 0;
    const std::size_t repeats = 1 + data[0] % 64;
    const std::uint8_t seed = data[1];
    std::string_view body(reinterpret_cast<const char*>(data) + 2, size - 2);
    std::string stream;
    stream.reserve(body.size() * repeats);
    for (std::size_t i = 0; i < repeats; ++i) stream.append(body);

    check_responses_complete(stream, limits);
    check_pieces_match_whole(stream, seed, limits);
    return 0;
}
