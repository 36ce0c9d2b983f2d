#include "engine/mailbox_names.h"

#include <gtest/gtest.h>

#include "engine/imap_session.h"

namespace mail::engine {
namespace {

const std::string kReplacement = "\xef\xbf\xbd";

// Names in modified UTF-7 and their UTF-8 text, both ways (RFC 3501 5.1.3 and its examples).
TEST(MailboxNames, ModifiedUtf7BothWays) {
    struct Case {
        std::string wire;
        std::string text;
    } cases[] = {
        {"INBOX", "INBOX"},
        {"INBOX.Sent Items", "INBOX.Sent Items"},
        {"Entw&APw-rfe", "Entw\xc3\xbc" "rfe"},
        {"~peter/mail/&U,BTFw-/&ZeVnLIqe-", "~peter/mail/\xe5\x8f\xb0\xe5\x8c\x97/\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e"},
        {"Tom &- Jerry", "Tom & Jerry"},
        {"&2D3eAA-", "\xf0\x9f\x98\x80"},  // a character beyond the first plane: a surrogate pair
        {"&AOQA9gD8-", "\xc3\xa4\xc3\xb6\xc3\xbc"},
        {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(decode_mailbox_name(c.wire), c.text) << c.wire;
        EXPECT_EQ(encode_mailbox_name(c.text), c.wire) << c.wire;
    }
    // Bytes that are not UTF-8 cannot be named in a command: they go as U+FFFD.
    EXPECT_EQ(encode_mailbox_name("a\xff"), "a&,,0-");
}

TEST(MailboxNames, WhatIsNotModifiedUtf7IsRecognised) {
    for (const std::string& wire : std::vector<std::string>{"Entw\xc3\xbc" "rfe", "a&b", "&Jjo", "&A-", "&AO-", "&AOQ!-", "&2D0-", "&3gA-", "&AOQA-",
                             std::string("a\0b", 3), "tab\there"})
        EXPECT_EQ(decode_mailbox_name(wire), std::nullopt) << wire;
}

// A name the server sends is shown decoded, and nothing in it can reach a window or a terminal
// as a control: malformed bytes, NUL, escape sequences, line breaks and direction overrides
// become U+FFFD.
TEST(MailboxNames, DisplayFormIsDecodedAndSafe) {
    struct Case {
        std::string wire;
        std::string shown;
    } cases[] = {
        {"INBOX.Trash", "INBOX.Trash"},
        {"Entw&APw-rfe", "Entw\xc3\xbc" "rfe"},
        {"Entw\xc3\xbc" "rfe", "Entw\xc3\xbc" "rfe"},  // a server that sends UTF-8 as it is
        {"bad\xff\xfe", "bad" + kReplacement + kReplacement},
        {"\xc3", kReplacement},                      // cut short
        {"\xe0\x80\xaf", kReplacement + kReplacement + kReplacement},  // overlong
        {std::string("nul\0x", 5), "nul" + kReplacement + "x"},
        {"\x1b[31mred\x1b[0m", kReplacement + "[31mred" + kReplacement + "[0m"},
        {"two\r\nlines", "two" + kReplacement + kReplacement + "lines"},
        {"&ABsAWw-31m", kReplacement + "[31m"},             // an escape hidden in modified UTF-7
        {"evil\xe2\x80\xaetxt.exe", "evil" + kReplacement + "txt.exe"},  // right-to-left override
        {"c1\xc2\x9b", "c1" + kReplacement},
    };
    for (const Case& c : cases) EXPECT_EQ(display_mailbox_name(c.wire), c.shown) << c.wire;
}

imap::ListEntry entry(std::vector<std::string> attributes, std::string name) {
    return {std::move(attributes), ".", std::move(name)};
}

// The mailbox of each role: the first one the server marks for it, in any letter case; the
// fixed name where none is marked.
TEST(FolderMapTest, SpecialUseAttributesChooseTheMailboxes) {
    const FolderMap fixed;
    EXPECT_EQ(fixed.mailbox(FolderRole::Inbox), "INBOX");
    EXPECT_EQ(fixed.mailbox(FolderRole::Starred), "INBOX");
    EXPECT_EQ(fixed.mailbox(FolderRole::Trash), "Trash");

    const FolderMap map = FolderMap::from_list({
        entry({"\\HasChildren", "\\Trash"}, "INBOX"),  // INBOX stays the Inbox
        entry({"\\HasNoChildren", "\\sent"}, "INBOX.Sent Items"),
        entry({"\\Noselect", "\\Drafts"}, "INBOX.Nowhere"),  // cannot hold mail
        entry({"\\DRAFTS"}, "INBOX.Entw&APw-rfe"),
        entry({"\\Junk"}, "INBOX.Spam"),
        entry({"\\Junk"}, "INBOX.Junk"),  // the first one marked wins
        entry({"\\HasNoChildren"}, "INBOX.Archive"),
        entry({"\\All", "\\Flagged"}, "[Gmail]/All Mail"),
    });
    EXPECT_EQ(map.mailbox(FolderRole::Inbox), "INBOX");
    EXPECT_EQ(map.mailbox(FolderRole::Starred), "INBOX");
    EXPECT_EQ(map.mailbox(FolderRole::Sent), "INBOX.Sent Items");
    EXPECT_EQ(map.mailbox(FolderRole::Drafts), "INBOX.Entw&APw-rfe");  // as the server spells it
    EXPECT_EQ(map.mailbox(FolderRole::Junk), "INBOX.Spam");
    EXPECT_EQ(map.mailbox(FolderRole::Archive), "Archive");  // unmarked: the fixed name
    EXPECT_EQ(map.mailbox(FolderRole::Trash), "Trash");
}

TEST(FolderMapTest, TheDirectoryKeepsOneMapPerServerAndLogin) {
    StoredConfig account;
    account.imap_host = " IMAP.Example.test ";
    account.imap_port = 0;
    const Credentials alice = PasswordCredentials{"alice", "p"};
    const Credentials bob = PasswordCredentials{"bob", "p"};
    StoredConfig same = account;
    same.imap_host = "imap.example.test";
    same.imap_port = 993;
    EXPECT_EQ(folder_account_key(account, alice), folder_account_key(same, OAuthCredentials{"alice", "token"}));
    EXPECT_NE(folder_account_key(account, alice), folder_account_key(account, bob));

    FolderDirectory directory;
    EXPECT_FALSE(directory.find(folder_account_key(account, alice)).has_value());
    directory.remember(folder_account_key(account, alice), FolderMap::from_list({entry({"\\Trash"}, "INBOX.Trash")}));
    ASSERT_TRUE(directory.find(folder_account_key(same, alice)).has_value());
    EXPECT_EQ(directory.find(folder_account_key(same, alice))->mailbox(FolderRole::Trash), "INBOX.Trash");
    EXPECT_FALSE(directory.find(folder_account_key(account, bob)).has_value());
}

}  // namespace
}  // namespace mail::engine
