/*
 * Checks how the reader builds its HTML document, its content-blocking rules and its data URL, and
 * when ReaderPage sends its engine a new load. The document is the message body placed unchanged
 * between fixed head text, with a Content-Security-Policy whose image and media sources depend on
 * whether remote content is blocked. The ReaderPage tests drive a recording TestEngine and inspect
 * its command list. They read a load as a SetContentRules command followed by a Navigate.
 */
#include "ui/reader_page.h"

#include <gtest/gtest.h>

#include "platform/base/base64.h"

namespace mail::panes {
namespace {

// The document's fixed parts, written out whole so that any drift in them shows.
const std::string kPrefix =
    "<!doctype html><html><head><meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
    "script-src 'none'; object-src 'none'; frame-src 'none'; child-src 'none'; connect-src 'none'; base-uri "
    "'none'; form-action 'none'; style-src 'unsafe-inline' data:; font-src data:; ";
// Runs from the end of the policy attribute through the opening body tag; the part that depends on
// the setting, img-src and media-src, goes between kPrefix and this.
const std::string kHead =
    "\"><meta name=\"referrer\" content=\"no-referrer\"><meta charset=\"utf-8\"><meta name=\"viewport\" "
    "content=\"width=device-width, initial-scale=1\"><style>html,body{margin:0;padding:16px;background:#1b1d22;"
    "color:#e6e8ee;font:14px/1.5 system-ui,-apple-system,Segoe UI,Roboto,sans-serif;word-break:break-word;"
    "overflow-wrap:anywhere}img{max-width:100%;height:auto}a{color:#7aa2ff}blockquote{border-left:3px solid "
    "#3a3f4b;margin:0;padding-left:12px;color:#a9afbd}</style></head><body>";

TEST(ReaderDocument, WrapsTheBodyUnchangedInThePolicyOfItsRemoteImageSetting) {
    struct Case {
        std::string body;
        bool block_remote;
        std::string expected;
    };
    // Blocking keeps images and media to data: URLs. Allowing adds https: and http: for images,
    // but only https: for media.
    const Case cases[] = {
        {"", true, kPrefix + "img-src data:; media-src data:;" + kHead + "</body></html>"},
        {"", false, kPrefix + "img-src data: https: http:; media-src data: https:;" + kHead + "</body></html>"},
        // Not sanitised: the policy keeps the script out, not a rewrite.
        {"<p>Hi <script>x()</script><img src=\"https://t.example/p.gif\"></p>", true,
         kPrefix + "img-src data:; media-src data:;" + kHead +
             "<p>Hi <script>x()</script><img src=\"https://t.example/p.gif\"></p></body></html>"},
    };
    for (const Case& c : cases) EXPECT_EQ(reader_document(c.body, c.block_remote), c.expected) << c.body;
}

TEST(ReaderDocument, RuleListsAreTheExactJsonTexts) {
    EXPECT_EQ(content_rules(true), R"([{"trigger":{"url-filter":"^https?://"},"action":{"type":"block"}}])");
    EXPECT_EQ(content_rules(true).size(), 67u);
    EXPECT_EQ(content_rules(false),
              R"([{"trigger":{"url-filter":"^https?://","resource-type":["script","style-sheet","font","raw"]},)"
              R"("action":{"type":"block"}}])");
    EXPECT_EQ(content_rules(false).size(), 121u);
}

TEST(ReaderDocument, TheUrlIsOneLineOfPaddedStandardBase64OfTheDocument) {
    const std::string scheme = "data:text/html;charset=utf-8;base64,";
    // Bodies whose documents leave every remainder modulo 3, and one long enough that a MIME
    // encoder would have broken its lines.
    for (const std::string& body : {std::string(""), std::string("a"), std::string("ab"), std::string(3000, 'x'),
                                    std::string("caf\xC3\xA9 \xE2\x9C\x93 <b>?</b>")}) {
        for (bool block : {true, false}) {
            const std::string url = reader_url(body, block);
            const std::string document = reader_document(body, block);
            // The URL must start with the data scheme; everything after the scheme is the encoded
            // document.
            ASSERT_EQ(url.rfind(scheme, 0), 0u);
            const std::string encoded = url.substr(scheme.size());
            EXPECT_EQ(encoded.find_first_of("\r\n"), std::string::npos);
            EXPECT_EQ(encoded.find_first_not_of(
                          "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
                      std::string::npos);
            EXPECT_EQ(encoded.size() % 4, 0u);
            // Padded base64 turns each 3-byte group into 4 characters and pads a final short group
            // with '='. For a 100-byte document, 100 % 3 is 1, so 2 '=' follow, and the last
            // non-'=' character sits 3 from the end, which is padding + 1.
            const std::size_t padding = document.size() % 3 == 0 ? 0 : 3 - document.size() % 3;
            EXPECT_EQ(encoded.size() - encoded.find_last_not_of('='), padding + 1) << body;
            // Decoding must give back the exact document, so no line breaks or other bytes have
            // crept in.
            EXPECT_EQ(base64::decode(encoded), document);
        }
    }
}

class ReaderPageTest : public ::testing::Test {
protected:
    // The engine records every command the page sends; the page holds it from construction.
    std::shared_ptr<ui::TestEngine> engine = ui::TestEngine::create();
    ReaderPage page{engine};
    const StableId a = stable_id_from_message_id("a@example.org");
    const StableId b = stable_id_from_message_id("b@example.org");

    // Counts the Navigate commands, one for each load.
    std::size_t loads() const { return engine->count<ui::web::Navigate>(); }
    // The rules and the URL of the last load.
    std::pair<std::string, std::string> last_load() const {
        const auto& commands = engine->commands();
        // Scans backward from the last command down to index 1, so commands[i - 1] always exists.
        // Rules are taken only from the command just before the Navigate, with an empty string
        // when that is not a rules command, and the pair is empty when there is no Navigate at
        // all.
        for (std::size_t i = commands.size(); i-- > 1;) {
            if (const auto* navigate = std::get_if<ui::web::Navigate>(&commands[i])) {
                const auto* rules = std::get_if<ui::web::SetContentRules>(&commands[i - 1]);
                return {rules ? rules->json : "", navigate->url};
            }
        }
        return {};
    }
};

TEST_F(ReaderPageTest, TheSameMessageShownAgainDoesNotReload) {
    EXPECT_EQ(page.web_view().test_id(), "mail_html_body");
    // A TestEngine from create() does not claim to render.
    EXPECT_FALSE(page.engine_renders());
    page.show(a, "<p>A</p>");
    page.show(a, "<p>A</p>");
    page.place({0, 0, 400, 300});
    page.show(a, "<p>A</p>");
    // Showing the same message under the same policy again, even after place sets its geometry,
    // sends no second load.
    EXPECT_EQ(loads(), 1u);
    EXPECT_EQ(engine->count<ui::web::SetContentRules>(), 1u);
    EXPECT_EQ(last_load(), std::pair(std::string(content_rules(true)), reader_url("<p>A</p>", true)));
    EXPECT_EQ(page.loaded_message(), a);
    EXPECT_EQ(page.loaded_policy(), LoadedPolicy::RemoteBlocked);
}

TEST_F(ReaderPageTest, TheSwitchReloadsWithTheOtherPolicyAndAnotherMessageBlocksAgain) {
    page.show(a, "<p>A</p>");
    page.toggle_remote_images("<p>A</p>");
    EXPECT_TRUE(page.remote_images_loaded());
    EXPECT_EQ(last_load(), std::pair(std::string(content_rules(false)), reader_url("<p>A</p>", false)));
    page.show(a, "<p>A</p>");
    // Showing the message that is already loaded keeps the allowed policy and does not reload.
    EXPECT_EQ(loads(), 2u);

    page.toggle_remote_images("<p>A</p>");
    EXPECT_FALSE(page.remote_images_loaded());
    EXPECT_EQ(last_load(), std::pair(std::string(content_rules(true)), reader_url("<p>A</p>", true)));
    page.toggle_remote_images("<p>A</p>");

    page.show(b, "<p>B</p>");
    EXPECT_FALSE(page.remote_images_loaded());
    EXPECT_EQ(last_load(), std::pair(std::string(content_rules(true)), reader_url("<p>B</p>", true)));
    page.show(a, "<p>A</p>");
    EXPECT_FALSE(page.remote_images_loaded());
    EXPECT_EQ(last_load(), std::pair(std::string(content_rules(true)), reader_url("<p>A</p>", true)));
    // Showing a, three toggles, showing b and showing a again make six loads; the repeated show of
    // a earlier sent nothing. Each switch to another message goes back to blocked.
    EXPECT_EQ(loads(), 6u);
}

TEST_F(ReaderPageTest, APlainMessageInBetweenMakesTheNextHtmlMessageLoadAfresh) {
    page.show(a, "<p>A</p>");
    page.toggle_remote_images("<p>A</p>");
    page.show_plain(b);
    // A plain message clears the loaded state, so showing a again is a fresh load, the third, with
    // remote content blocked.
    EXPECT_EQ(page.loaded_policy(), LoadedPolicy::Nothing);
    page.show(a, "<p>A</p>");
    EXPECT_FALSE(page.remote_images_loaded());
    EXPECT_EQ(loads(), 3u);
    EXPECT_EQ(page.loaded_policy(), LoadedPolicy::RemoteBlocked);
}

}  // namespace
}  // namespace mail::panes
