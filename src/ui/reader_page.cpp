/*
 * Builds the page an HTML message is shown in and tracks what the web view has loaded.
 * reader_document wraps the body between a head carrying a Content-Security-Policy plus a fixed
 * style sheet and a closing tail. reader_url turns that document into a Base64 data URL, and
 * content_rules picks the engine's blocking list. Both follow the same block_remote flag, and load
 * applies them together. ReaderPage compares last_shown_, loaded_message_ and loaded_policy_, so
 * the show calls made on every layout only navigate when something changed.
 */
#include "ui/reader_page.h"

#include "platform/base/base64.h"

namespace mail::panes {

namespace {

constexpr std::string_view kHeadStart =
    "<!doctype html><html><head><meta http-equiv=\"Content-Security-Policy\" content=\"";
constexpr std::string_view kPolicyCommon =
    "default-src 'none'; script-src 'none'; object-src 'none'; frame-src 'none'; child-src 'none'; "
    "connect-src 'none'; base-uri 'none'; form-action 'none'; style-src 'unsafe-inline' data:; font-src data:; ";
// The only part of the policy that depends on block_remote. When blocked, images and media come
// from data: alone. When allowed, images may also come over https or http, and media over https
// only.
constexpr std::string_view kPolicyBlocked = "img-src data:; media-src data:;";
constexpr std::string_view kPolicyAllowed = "img-src data: https: http:; media-src data: https:;";
constexpr std::string_view kHeadEnd =
    "\"><meta name=\"referrer\" content=\"no-referrer\"><meta charset=\"utf-8\"><meta name=\"viewport\" "
    "content=\"width=device-width, initial-scale=1\"><style>html,body{margin:0;padding:16px;background:#1b1d22;"
    "color:#e6e8ee;font:14px/1.5 system-ui,-apple-system,Segoe UI,Roboto,sans-serif;word-break:break-word;"
    "overflow-wrap:anywhere}img{max-width:100%;height:auto}a{color:#7aa2ff}blockquote{border-left:3px solid "
    "#3a3f4b;margin:0;padding-left:12px;color:#a9afbd}</style></head><body>";
constexpr std::string_view kTail = "</body></html>";

// When blocked, every http or https URL is refused whatever its type. The allowed list still
// refuses those URLs for scripts, style sheets, fonts and raw loads.
constexpr std::string_view kRulesBlocked = R"([{"trigger":{"url-filter":"^https?://"},"action":{"type":"block"}}])";
constexpr std::string_view kRulesAllowed =
    R"([{"trigger":{"url-filter":"^https?://","resource-type":["script","style-sheet","font","raw"]},)"
    R"("action":{"type":"block"}}])";

LoadedPolicy policy_of(bool block_remote) {
    return block_remote ? LoadedPolicy::RemoteBlocked : LoadedPolicy::RemoteAllowed;
}

}  // namespace

std::string reader_document(std::string_view html_body, bool block_remote) {
    const std::string_view policy_end = block_remote ? kPolicyBlocked : kPolicyAllowed;
    std::string document;
    // Reserving the sum of all parts lets the appends below fill the string without growing it
    // again.
    document.reserve(kHeadStart.size() + kPolicyCommon.size() + policy_end.size() + kHeadEnd.size() +
                     html_body.size() + kTail.size());
    document.append(kHeadStart).append(kPolicyCommon).append(policy_end).append(kHeadEnd);
    document.append(html_body).append(kTail);
    return document;
}

std::string reader_url(std::string_view html_body, bool block_remote) {
    return "data:text/html;charset=utf-8;base64," + base64::encode(reader_document(html_body, block_remote));
}

std::string_view content_rules(bool block_remote) { return block_remote ? kRulesBlocked : kRulesAllowed; }

ReaderPage::ReaderPage() : ReaderPage(ui::TestEngine::create()) {}

ReaderPage::ReaderPage(std::shared_ptr<ui::WebViewEngine> engine) : web_view_(std::move(engine)) {
    web_view_.with_test_id("mail_html_body");
    engine_renders_ = web_view_.renders();
}

void ReaderPage::show(const StableId& message, std::string_view html_body) {
    // A different message resets the remote-image switch, so every newly selected message starts
    // with remote content blocked.
    if (last_shown_ != message) remote_images_loaded_ = false;
    last_shown_ = message;
    const bool block_remote = !remote_images_loaded_;
    // Returns without navigating when the same message is already loaded under the same policy.
    // For example, the next layout of an unchanged selection with images still blocked stops here.
    if (loaded_policy_ == policy_of(block_remote) && loaded_message_ == message) return;
    load(message, html_body, block_remote);
}

void ReaderPage::show_plain(const StableId& message) {
    if (last_shown_ != message) remote_images_loaded_ = false;
    last_shown_ = message;
    // Forgetting the loaded policy makes the next show reload, even for the message that was
    // loaded before.
    loaded_policy_ = LoadedPolicy::Nothing;
    web_view_.hide();
}

void ReaderPage::place(ui::Rect area) {
    // A non-rendering engine is kept hidden instead of being placed.
    if (engine_renders_)
        web_view_.set_viewport(area, 1.0f);
    else
        web_view_.hide();
}

void ReaderPage::toggle_remote_images(std::string_view html_body) {
    // With no message shown there is nothing to reload, and the switch stays as it is.
    if (!last_shown_) return;
    remote_images_loaded_ = !remote_images_loaded_;
    load(*last_shown_, html_body, !remote_images_loaded_);
}

void ReaderPage::load(const StableId& message, std::string_view html_body, bool block_remote) {
    // The rules are set before navigating, so the new page loads under the matching rules.
    web_view_.set_content_rules(std::string(content_rules(block_remote)));
    web_view_.navigate(reader_url(html_body, block_remote));
    loaded_message_ = message;
    loaded_policy_ = policy_of(block_remote);
}

}  // namespace mail::panes
