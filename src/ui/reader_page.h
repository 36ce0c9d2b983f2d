#pragma once
// The page an HTML message is shown in: the document wrapped around the message's HTML, its
// content policy, the content-blocking rules for the web view, and the page state of the
// reading pane (which message and which remote-image policy were loaded last).
//
// The message HTML is not sanitised or rewritten here: the policy and the blocking rules keep
// scripts, frames, forms and, unless the reader allows them, remote loads out.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/stable_id.h"
#include "platform/ui/web_view.h"

namespace mail::panes {

// The whole HTML document around `html_body`, which goes in unchanged.
std::string reader_document(std::string_view html_body, bool block_remote);
// "data:text/html;charset=utf-8;base64," and the document in standard Base64, one line.
std::string reader_url(std::string_view html_body, bool block_remote);
// The web view's JSON rule list: every http and https load blocked, or, with remote images
// allowed, scripts, style sheets, fonts and raw loads still blocked.
std::string_view content_rules(bool block_remote);

enum class LoadedPolicy { Nothing, RemoteBlocked, RemoteAllowed };

// The reading pane's web page: one engine for the life of the pane, reloaded only when another
// message is shown, the remote-image policy changes, or nothing was loaded yet.
class ReaderPage {
public:
    // Over the toolkit's test engine, which renders nothing.
    ReaderPage();
    explicit ReaderPage(std::shared_ptr<ui::WebViewEngine> engine);

    // The selected message with an HTML body, on every layout while it is shown. Selecting
    // another message starts over with remote images blocked.
    void show(const StableId& message, std::string_view html_body);
    // The selected message has no HTML body: the next HTML message loads afresh.
    void show_plain(const StableId& message);
    // Places the page over the reading area; only a rendering engine is shown there.
    void place(ui::Rect area);
    // Nothing of the page is on screen (bulk mode, no room, no HTML message).
    void hide() { web_view_.hide(); }
    // Flips the remote-image switch for the message shown and reloads it with the other policy.
    void toggle_remote_images(std::string_view html_body);

    bool remote_images_loaded() const { return remote_images_loaded_; }
    bool engine_renders() const { return engine_renders_; }
    const std::optional<StableId>& loaded_message() const { return loaded_message_; }
    LoadedPolicy loaded_policy() const { return loaded_policy_; }
    ui::WebView& web_view() { return web_view_; }
    const ui::WebView& web_view() const { return web_view_; }

private:
    void load(const StableId& message, std::string_view html_body, bool block_remote);

    ui::WebView web_view_;
    bool engine_renders_ = false;
    bool remote_images_loaded_ = false;
    std::optional<StableId> last_shown_;
    std::optional<StableId> loaded_message_;
    LoadedPolicy loaded_policy_ = LoadedPolicy::Nothing;
};

}  // namespace mail::panes
