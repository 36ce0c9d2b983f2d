/*
 * Checks the text lookup for UI strings: a key gives its English text with placeholders filled, an
 * unknown key comes back as itself, and a thread that never looked up a text before still gets the
 * texts. The built-in resource must equal the shipped file byte for byte and parse without error
 * in a fresh manager. It must also define only keys of the expected families, each with nonempty
 * text.
 */
#include "app/texts.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

namespace mail::app {
namespace {

TEST(Texts, ResourceIsRegisteredLazilyOnEveryThread) {
    EXPECT_EQ(text("mail-search-placeholder"), "Search");
    EXPECT_EQ(text("mail-setup-save"), "Save & verify");
    EXPECT_EQ(text("mail-setup-oauth-sign-in", {{"provider", std::string("Google")}}), "Sign in with Google");
    EXPECT_EQ(text("mail-no-such-key"), "mail-no-such-key");

    std::string other_thread;
    std::thread([&] { other_thread = text("mail-compose-send"); }).join();
    EXPECT_EQ(other_thread, "Send");
}

TEST(Texts, ShippedResourceParsesAndEveryKeyHasItsText) {
    std::ifstream file(MAIL_FTL_FILE, std::ios::binary);
    ASSERT_TRUE(file) << MAIL_FTL_FILE;
    std::ostringstream source;
    source << file.rdbuf();
    EXPECT_EQ(fluent_resource(), source.str()) << "the built-in resource is the file, byte for byte";

    // On a thread of its own, so the manager starts empty there.
    std::string parse_error;
    std::thread([&] {
        auto added = i18n::I18nManager::add_resource("en-US", fluent_resource());
        if (!added.ok()) parse_error = added.error_text();
    }).join();
    EXPECT_EQ(parse_error, "");

    const std::string resource(fluent_resource());
    // Message lines start at column zero with a lowercase key followed by "="; indented
    // continuation lines never match, and with multiline each line is tried on its own.
    const std::regex message_line("^([a-z][a-z0-9-]*) *=", std::regex::multiline);
    std::size_t keys = 0;
    for (std::sregex_iterator it(resource.begin(), resource.end(), message_line), end; it != end; ++it, ++keys) {
        const std::string key = (*it)[1];
        EXPECT_TRUE(key == "mail-search-placeholder" || key.starts_with("mail-setup-") || key.starts_with("mail-compose-"))
            << key;
        const std::string shown = text(key);
        // text returns the key itself when it finds none, so a result that differs from the key
        // means the key resolved.
        EXPECT_NE(shown, key) << "no text for " << key;
        EXPECT_FALSE(shown.empty()) << key;
    }
    EXPECT_GT(keys, 0u);
}

}  // namespace
}  // namespace mail::app
