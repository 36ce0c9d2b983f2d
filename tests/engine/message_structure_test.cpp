// The structure scan against GMime's own object tree: on messages built to trip a MIME parser
// (stray and missing boundaries, odd header blocks, nesting, encodings) both readings must fill
// every field of the message the same way.
#include "engine/message_parser.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "library_tree_parser.h"

namespace mail::engine {
namespace {

// One test input: name labels the case in SCOPED_TRACE so a failure says which message broke, and
// raw is the exact byte string handed to both parsers.
struct Tricky {
    const char* name;
    // Held as std::string rather than a C string so inputs with embedded NUL bytes keep their full
    // length.
    std::string raw;
};

// Builds the hand-made inputs for TrickyMessagesReadAsThroughTheLibraryTree; each entry aims at
// one parser edge, such as a boundary line with trailing blanks, a header block cut off by the end
// of input, nested or reused boundaries or broken transfer encodings, and expect_same only
// requires that both readings agree, not any particular result.
std::vector<Tricky> tricky_messages() {
    // Common top-level headers prefixed to most multipart and content-type cases, so From, To,
    // Subject and Message-ID are filled in those messages and the comparison covers them alongside
    // the structure.
    const std::string top = "From: a@example.com\r\nTo: b@example.com\r\nSubject: s\r\nMessage-ID: <m@x>\r\n";
    // Entries built as std::string(literal, n) pass an explicit length because a plain literal
    // would end at its first NUL; a literal split as "\xa0" "base64" keeps the hex escape from
    // absorbing the hex letters after it. Line ends vary on purpose: LF only, CR only, CR LF, and
    // mixtures inside one message.
    return {
        {"plain, LF only", "From: a@x\nSubject: hi\n\nline one\nline two\n"},
        {"no body", "Subject: only headers\r\n"},
        {"no blank line and no final break", "Subject: x\r\nTo: y@x"},
        {"header block cut inside a name", "Subject: x\r\nX-Foo"},
        {"mbox From line first", "From sender@x Mon Jan  1 00:00:00 2024\r\nSubject: s\r\n\r\nbody"},
        {"munged From line first", ">From sender@x\r\nSubject: s\r\n\r\nbody"},
        {"junk line among headers", "Subject: s\r\nthis is junk\r\nFrom: c@x\r\n\r\nbody\r\n"},
        {"folded headers", "Subject: a\r\n  long\r\n\tsubject\r\nFrom:\r\n Name\r\n <n@x>\r\n\r\nbody"},
        {"blanks before the colon", "Subject   : spaced\r\nFrom : q@x\r\n\r\nbody"},
        {"empty subject and duplicates",
         "Subject:\r\nSubject: second\r\nFrom: a@x\r\nFrom: b@x\r\nTo: c@x\r\nTo: d@x\r\nMessage-ID: <1@x>\r\n"
         "Message-ID: <2@x>\r\nIn-Reply-To: <r1@x>\r\nIn-Reply-To: <r2@x>\r\nReferences: <f1@x>\r\n"
         "References: <f2@x>\r\n\r\nb"},
        {"NUL in headers and body",
         std::string("Subject: a\0b\r\nFrom: x@y\r\n\r\nbo\0dy\r\n", 32)},
        {"address headers only partly readable",
         "From: J\xc3\xbcrgen<html><head>(\x04itle>Weekly</title>\r\nTo: ok@x, <broken\r\nCc: (open comment\r\n\r\nb"},
        {"encoded words everywhere",
         "From: =?ISO-8859-1?Q?Andr=E9?= <andre@x>\r\nTo: =?UTF-8?B?w6k=?= <e@x>, Group: g1@x, g2@x;\r\n"
         "Subject: =?UTF-8?Q?caf=C3=A9?= =?UTF-8?Q?_cr=C3=A8me?=\r\nIn-Reply-To: =?UTF-8?Q?<x@y>?=\r\n\r\nb"},
        {"multipart with preamble and epilogue",
         top + "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\npreamble\r\n--b\r\n\r\nfirst\r\n--b\r\n"
               "Content-Type: text/plain; name=a.txt\r\n\r\nsecond\r\n--b--\r\nepilogue\r\n--b\r\nlate\r\n"},
        {"missing closing boundary", top + "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n\r\ntext\r\n"},
        {"boundary never used", top + "Content-Type: multipart/mixed; boundary=b\r\n\r\nall preamble\r\n"},
        {"multipart without boundary", top + "Content-Type: multipart/mixed\r\n\r\n--b\r\n\r\ntext\r\n"},
        {"empty boundary", top + "Content-Type: multipart/mixed; boundary=\"\"\r\n\r\n--\r\n\r\ntext\r\n----\r\n"},
        {"boundary-like lines in a body",
         top + "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n\r\n--bx not it\r\n--b- nor this\r\n"
               "-- b\r\n--b \t\r\n\r\nafter a boundary with blanks\r\n--b--\r\n"},
        {"boundary at the very end without a break",
         top + "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n\r\ntext\r\n--b--"},
        {"boundary lines mixing LF and CR LF",
         top + "Content-Type: multipart/alternative; boundary=b\r\n\r\n--b\n\nplain\n--b\r\n"
               "Content-Type: text/html\r\n\r\n<p>html</p>\n--b--\r\n"},
        {"part with no header block",
         top + "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nno headers here\r\n--b\r\n\r\nsecond\r\n--b--\r\n"},
        {"part headers cut by the end", top + "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Ty"},
        {"nested multiparts closed by the outer boundary",
         top + "Content-Type: multipart/mixed; boundary=outer\r\n\r\n--outer\r\n"
               "Content-Type: multipart/alternative; boundary=inner\r\n\r\n--inner\r\n\r\nplain\r\n"
               "--outer\r\nContent-Type: application/pdf; name=x.pdf\r\n\r\n%PDF\r\n--outer--\r\n"},
        {"inner closed by the outer closing boundary",
         top + "Content-Type: multipart/mixed; boundary=outer\r\n\r\n--outer\r\n"
               "Content-Type: multipart/alternative; boundary=inner\r\n\r\n--inner\r\n\r\nplain\r\n--outer--\r\n"},
        {"same boundary nested",
         top + "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: multipart/alternative; boundary=b\r\n\r\n"
               "--b\r\n\r\ninner text\r\n--b--\r\n--b\r\nContent-Type: image/png; name=p.png\r\n\r\nPNG\r\n--b--\r\n"},
        {"digest parts default to messages",
         top + "Content-Type: multipart/digest; boundary=d\r\n\r\n--d\r\n\r\nSubject: one\r\n\r\nfirst\r\n"
               "--d\r\nContent-Type: text/plain\r\n\r\nnot a message\r\n--d--\r\n"},
        {"attached message with its own multipart",
         top + "Content-Type: multipart/mixed; boundary=o\r\n\r\n--o\r\n\r\nsee attached\r\n--o\r\n"
               "Content-Type: message/rfc822\r\n\r\nSubject: inner\r\nContent-Type: multipart/mixed; boundary=i\r\n\r\n"
               "--i\r\n\r\ninner body\r\n--i--\r\ninner epilogue\r\n--o--\r\n"},
        {"empty attached message",
         top + "Content-Type: multipart/mixed; boundary=o\r\n\r\n--o\r\n\r\ntext\r\n--o\r\n"
               "Content-Type: message/rfc822; name=empty.eml\r\n\r\n--o--\r\n"},
        {"base64 attached message",
         top + "Content-Type: multipart/mixed; boundary=o\r\n\r\n--o\r\n\r\ntext\r\n--o\r\n"
               "Content-Type: message/rfc822\r\nContent-Transfer-Encoding: base64\r\n\r\nU3ViamVjdDogeA0KDQpoaQ==\r\n--o--\r\n"},
        {"broken encodings",
         top + "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
               "caf=E9 =ZZ soft=\r\nbreak =\r\n--b\r\nContent-Type: application/zip; name=z.zip\r\n"
               "Content-Transfer-Encoding: base64\r\n\r\nUEs*DBA=oAA\r\nA==A\r\n--b\r\n"
               "Content-Type: application/x-x; name=u.bin\r\nContent-Transfer-Encoding: x-uuencode\r\n\r\n"
               "begin 644 u.bin\r\n#86)C\r\n`\r\nend\r\n--b\r\nContent-Type: text/plain; name=w.txt\r\n"
               "Content-Transfer-Encoding: 8bit\r\n\r\nwhatever\r\n--b\r\nContent-Transfer-Encoding:\r\n  base64\r\n"
               "Content-Type: text/plain; name=f.txt\r\n\r\naGk=\r\n--b\r\nContent-Transfer-Encoding:\xa0" "base64\r\n"
               "Content-Type: text/plain; name=g.txt\r\n\r\naGk=\r\n--b\r\nContent-Transfer-Encoding:\f base64\r\n"
               "Content-Type: text/plain; name=h.txt\r\n\r\naGk=\r\n--b--\r\n"},
        {"charsets", top + "Content-Type: text/plain; charset=\"iso-8859-1\"\r\nContent-Transfer-Encoding: 8bit\r\n\r\n"
                           "caf\xe9\r\n"},
        {"unknown charset", top + "Content-Type: text/plain; charset=x-nothing\r\n\r\ncaf\xe9\r\n"},
        {"repeated content headers",
         top + "Content-Type: text/html\r\nContent-Type: text/plain; charset=utf-8\r\n"
               "Content-Transfer-Encoding: base64\r\nContent-Transfer-Encoding: 7bit\r\n\r\naGk=\r\n"},
        {"content type the parser and the objects read differently",
         top + "Content-Type: multipa\rrt/mixed; boundary=\"o\"\r\n\r\n--o\r\n\r\ninside\r\n--o--\r\n"},
        {"content type with 8-bit bytes in its subtype",
         top + "Content-Type: multipart/\xd3ixed; boundary=o\r\n\r\n--o\r\n\r\nin\r\n--o--\r\n"},
        {"content type with comments", top + "Content-Type: (c) multipart (x) / (y) mixed; boundary=o\r\n\r\n--o\r\n\r\nin\r\n--o--\r\n"},
        {"unparsable content type", top + "Content-Type: garbage\r\n\r\nwhat is this\r\n"},
        {"comment whose backslash ends the message", top + "Content-Type: (\\"},
        {"comment whose backslash ends the value at a NUL",
         top + std::string("Content-Type: text/(\\\0)plain\r\n\r\nbody\r\n", 38)},
        {"html only", top + "Content-Type: text/html; charset=utf-8\r\n\r\n<h1>Title</h1><p>para &amp; more</p>\r\n"},
        {"blank html alternative",
         top + "Content-Type: multipart/alternative; boundary=b\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\nplain\r\n"
               "--b\r\nContent-Type: text/html\r\n\r\n  \r\n \r\n--b--\r\n"},
        {"related with inline image and named parts",
         top + "Content-Type: multipart/related; boundary=r\r\n\r\n--r\r\nContent-Type: text/html\r\n\r\n<img src=cid:i>\r\n"
               "--r\r\nContent-Type: image/gif; name=i.gif\r\nContent-Disposition: inline\r\n\r\nGIF\r\n"
               "--r\r\nContent-Type: text/plain; name=notes.txt\r\n\r\nnotes\r\n--r--\r\n"},
        {"RFC 2231 and split encoded file names",
         top + "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n\r\nx\r\n--b\r\n"
               "Content-Type: application/pdf\r\nContent-Disposition: attachment;\r\n filename*0*=UTF-8''%E2%82%AC;\r\n"
               " filename*1=\" rates.pdf\"\r\n\r\n%PDF\r\n--b\r\nContent-Type: application/pdf;\r\n"
               " name=\"=?UTF-8?B?UmVwb3J0IOKCrCA=?= =?UTF-8?B?MjAyNS5wZGY=?=\"\r\n\r\n%PDF\r\n--b--\r\n"},
        {"boundary after a part header", top + "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n\r\nfirst\r\n--b\r\nContent-Type: text/x\r\n--b\r\nContent-Type: text/y\r\n"},
        {"boundary after a part header holding a NUL", top + "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n\r\nfirst\r\n--b\r\nContent-Type: text/x" + std::string(1, '\0') + "zz\r\n--b\r\nContent-Type: text/y\r\n"},
        {"boundary lines in header blocks",
         top + "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n--b\r\nContent-Type: text/y\r\n\r\nbody\r\n"
               "--b\r\nContent-Type: text/x;\r\n name=a.txt\r\n--b\r\nContent-Type: text/plain; name=q.txt\r\n"
               "junk line\r\n--b  \r\nContent-Type: image/png; name=z.png\r\n\r\nPNG\r\n--b\r\n"
               "Content-Type: text/x; name=n.txt\r\n--b"},
        {"input ending right after a boundary line",
         top + "Content-Type: multipart/related; boundary=b\r\n\r\n--b\r\n\r\nfirst\r\n--b\r\n"},
        {"input ending after a boundary line and one blank",
         top + "Content-Type: multipart/related; boundary=b\r\n\r\n--b\r\n\r\nfirst\r\n--b\r\n \r\n"},
        {"boundary before any field of a part",
         top + "Content-Type: multipart/mixed; boundary=o\r\n\r\n--o\r\nContent-Type: multipart/related; boundary=r\r\n\r\n"
               "--r\r\njunk\r\n--r--\r\n--o\r\n\r\n--r\r\nnot a boundary any more\r\n--o\r\n\r\nlast\r\n--o--\r\n"},
        {"parent boundary in nested part headers",
         top + "Content-Type: multipart/mixed; boundary=o\r\n\r\n--o\r\nContent-Type: multipart/mixed; boundary=i\r\n\r\n"
               "--i\r\nContent-Type: text/plain; name=q.txt\r\n--o\r\nContent-Type: image/png; name=z.png\r\n\r\nPNG\r\n"
               "--o--\r\n"},
        {"junk among part headers",
         top + "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nX-Foo: bar\r\njunk line\r\n"
               "Content-Type : text/html\r\n\r\n<p>x</p>\r\n--b\r\nContent-Type: text/plain\r\njunk line\r\n"
               "Content-Disposition: attachment; filename=j.txt\r\n\r\nxx\r\n--b--\r\n"},
        {"CR only line ends", "Subject: cr\rFrom: a@x\r\rbody\r"},
        {"lone CR at the end of the header block", "Subject: x\r\n\r"},
        {"header line of control characters after a field", "Subject: x\r\n\x01\x02\r\nTo: t@x\r\n\r\nb"},
    };
}

// Loads a stored message from the directory named by the ENGINE_TEST_DATA macro; binary mode keeps
// CR LF pairs and any 8-bit bytes exactly as stored, which matters because both parsers must see
// the same bytes.
std::string read_fixture(const std::string& name) {
    std::ifstream in(std::string(ENGINE_TEST_DATA) + "/" + name, std::ios::binary);
    std::ostringstream bytes;
    // Streaming the whole rdbuf copies the file in one step, with no line-by-line reading that
    // could rewrite line ends.
    bytes << in.rdbuf();
    return bytes.str();
}

// Drops every CR, not only those before an LF, so a CR-only line end vanishes too; here it serves
// only to compare attached messages that the library writes out again.
std::string without_cr(std::string text) {
    std::erase(text, '\r');
    return text;
}

// Runs the scan and the library-tree reading on the same bytes and compares them field by field;
// EXPECT_EQ lets one run report every differing field, while ASSERT_EQ is kept for the success
// flag and the attachment count, because later steps dereference or index on them.
void expect_same(const std::string& raw, const char* name) {
    // Labels every failure below with the case or fixture name, since the tests call this once per
    // input.
    SCOPED_TRACE(name);
    // Both readings get the same 7 and FolderRole::Inbox, so any field derived from those
    // arguments cannot differ between them and a mismatch points at the parsing itself.
    Result<MailMessage> ours = parse_message(raw, 7, FolderRole::Inbox);
    Result<MailMessage> reference = testing::parse_with_library_tree(raw, 7, FolderRole::Inbox);
    // Success must agree first; on a mismatch the message shows the error of whichever side
    // failed, e.g. ours ok and the reference failing prints the reference's error text.
    ASSERT_EQ(ours.ok(), reference.ok()) << (ours.ok() ? reference.error_text() : ours.error_text());
    // Reached with both failed, because the line above asserted equal success; the error texts
    // must then match, and there are no message fields to compare.
    if (!ours.ok()) {
        EXPECT_EQ(ours.error_text(), reference.error_text());
        return;
    }
    // Dereferenced only after both results are known to be ok.
    const MailMessage& a = *ours;
    const MailMessage& b = *reference;
    EXPECT_EQ(a.from, b.from);
    EXPECT_EQ(a.to, b.to);
    EXPECT_EQ(a.cc, b.cc);
    EXPECT_EQ(a.subject, b.subject);
    EXPECT_EQ(a.body, b.body);
    EXPECT_EQ(a.html_body, b.html_body);
    EXPECT_EQ(a.message_id, b.message_id);
    EXPECT_EQ(a.in_reply_to, b.in_reply_to);
    // The id is compared only when a Message-ID was found and normalize_message_id accepts it; for
    // a message without one, or with one it rejects, the two id values are not required to match.
    if (a.message_id && normalize_message_id(*a.message_id)) {
        EXPECT_EQ(a.id, b.id);
    }
    // ASSERT rather than EXPECT: the loop indexes both vectors by i, so a count mismatch must stop
    // the comparison before b.attachments[i] is read past its end.
    ASSERT_EQ(a.attachments.size(), b.attachments.size());
    // Attachments are matched by position, so both readings must also list them in the same order,
    // e.g. the first named part of a multipart must come first in both.
    for (std::size_t i = 0; i < a.attachments.size(); ++i) {
        // Tags the per-attachment checks with the file name, which tells attachments apart when
        // several of them differ.
        SCOPED_TRACE(a.attachments[i].file_name);
        EXPECT_EQ(a.attachments[i].file_name, b.attachments[i].file_name);
        EXPECT_EQ(a.attachments[i].mime_type, b.attachments[i].mime_type);
        // Attached messages keep the bytes they came with, where the library writes them out
        // again with LF line breaks.
        if (b.attachments[i].content_id == testing::kWrittenOutMessage) {
            // Only the CR bytes are ignored here; every other byte of the attached message must
            // still match.
            EXPECT_EQ(without_cr(a.attachments[i].content), without_cr(b.attachments[i].content));
        } else {
            // Byte-exact content for every other attachment, including parts with broken transfer
            // encodings, where both readings must recover the same bytes.
            EXPECT_EQ(a.attachments[i].content, b.attachments[i].content);
            // Size is checked only in this branch, since a message written out again with LF
            // breaks would differ in size from the bytes it came with.
            EXPECT_EQ(a.attachments[i].size, b.attachments[i].size);
        }
    }
}

// Runs every hand-made case in one test; an ASSERT failure inside expect_same returns only from
// that call, so the loop still goes on to the next input, and the trace names each failing case.
TEST(MessageStructure, TrickyMessagesReadAsThroughTheLibraryTree) {
    for (const Tricky& message : tricky_messages()) expect_same(message.raw, message.name);
}

// Same comparison over stored message files; read_fixture supplies the bytes and the file name
// serves as the trace label.
TEST(MessageStructure, CorpusReadsAsThroughTheLibraryTree) {
    for (const char* file : {"alternative_utf8.eml", "bare_id_no_date.eml", "blank_html_alternative.eml",
                             "broken_boundary.eml", "eight_bit_headers.eml", "eight_bit_latin1_subject.eml",
                             "html_only.eml", "iso2022jp.eml", "koi8r.eml", "latin1_references.eml",
                             "nested_forward.eml", "rfc2231_attachments.eml", "windows1252.eml"})
        expect_same(read_fixture(file), file);
}

}  // namespace
}  // namespace mail::engine
