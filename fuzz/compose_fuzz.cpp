// The composer's inputs over arbitrary bytes: a first byte of 0 reads the rest as a recipient
// text, anything else as a sequence of edits to the rich-text body. Neither may crash; the body
// must stay sound after the edits (its HTML holds only the editor's own elements, with every
// typed character as text) and recipients must come out split and trimmed.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "compose/editor_checks.h"
#include "core/draft.h"
#include "core/text_case.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (data[0] == 0) {
        for (const mail::MailAddress& address : mail::parse_recipients(rest)) {
            if (address.address.find_first_of(",;") != std::string::npos) std::abort();
            if (mail::trim_white_space(address.address).size() != address.address.size()) std::abort();
            if (address.name && address.name->empty()) std::abort();
        }
        return 0;
    }
    mail::compose::WysiwygEditor editor;
    mail::compose::checks::drive(editor, rest);
    const std::string problem = mail::compose::checks::problem(editor);
    if (!problem.empty()) {
        std::fprintf(stderr, "%s\n", problem.c_str());
        std::abort();
    }
    return 0;
}
