// Writing mail as a person does in the real program: an account added through the setup sheet,
// a draft saved, then a message typed into the composer with a bold word and a file attached
// through the chooser, sent through the loopback Postfix. The recipient's INBOX, read by a
// separate IMAP client, holds the HTML and plain alternatives and the file byte for byte; the
// Sent folder shows the message; after a restart the saved draft is back in Drafts.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "mail_env.h"

namespace mail::e2e {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

std::pair<int, std::string> run_program(const fs::path& config, const std::string& env_vars, const std::string& args) {
    const std::string command = env_vars + " VARO_MAIL_DISCOVERY_BASE=http://127.0.0.1:9 " +
                                std::string(VARO_MAIL_BINARY) + " --headless --config-dir " +
                                shell_quote(config.string()) + " " + args + " 2>&1";
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return {-1, output};
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
    const int status = pclose(pipe);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

std::string read_file(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Every label and value in the tree, one per line.
void collect_texts(const Json& node, std::string& out) {
    out += node.value("label", "") + "\n" + node.value("value", "") + "\n";
    if (node.contains("children"))
        for (const Json& c : node["children"]) collect_texts(c, out);
}
std::string texts_of(const fs::path& dump) {
    std::string out;
    collect_texts(Json::parse(read_file(dump), nullptr, false), out);
    return out;
}

std::string line(const Json& j) { return j.dump() + "\n"; }
std::string key(const std::string& name, std::vector<std::string> mods = {}) {
    Json j{{"key", name}};
    if (!mods.empty()) j["mods"] = mods;
    return line(j);
}
std::string typed(const std::string& text) { return line(Json{{"text", text}}); }
std::string semantic(const std::string& id) { return line(Json{{"semantic", id}}); }

class ComposeSend : public MailEnvTest {};

TEST_F(ComposeSend, TypedBoldAndAttachedItArrivesWithBothFormsAndTheFileAndTheDraftSurvivesARestart) {
    const std::string sender = env.add_user("composer");
    const std::string recipient = env.add_user("reader");
    const fs::path dir = fs::temp_directory_path() / ("compose-send-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const int submission = env.ports.count("SUBMISSION_PORT") ? env.ports.at("SUBMISSION_PORT") : 10587;

    // A file with every byte value, NULs and line ends included.
    std::string bytes;
    for (int i = 0; i < 70000; ++i) bytes.push_back(static_cast<char>((i * 131 + i / 7) & 0xff));
    const fs::path file = dir / "figures.bin";
    std::ofstream(file, std::ios::binary) << bytes;

    auto field = [](int index, const std::string& text, bool replace) {
        std::string lines = line(Json{{"semantic", "mail.setup:field:" + std::to_string(index)}, {"kind", "focus"}});
        if (replace) lines += key("a", {"ctrl"});
        return lines + typed(text);
    };
    {
        std::ofstream script(dir / "send.input");
        script << semantic("mail.add-account") << field(0, "Casey Composer", false) << field(1, sender, false)
               << field(2, sender, true) << field(3, env.password_of(sender), false) << field(4, "localhost", true)
               << field(5, std::to_string(env.imaps_port()), true) << field(6, "localhost", true)
               << field(7, std::to_string(submission), true) << semantic("mail.setup:save")
               << line(Json{{"wait_idle", 60}})
               // A draft, saved and left.
               << key("c") << typed("later@example.test") << key("Tab") << typed("Notes for later") << key("Tab")
               << typed("Keep this for tomorrow") << semantic("mail.compose:save")
               // The message: typed, one word made bold with Ctrl+B, a file attached, sent.
               << key("c") << typed(recipient) << key("Tab") << typed("Quarterly plan") << key("Tab")
               << typed("Hello ") << key("b", {"ctrl"}) << typed("bold") << key("b", {"ctrl"}) << typed(" world")
               << semantic("mail.compose:attach") << line(Json{{"wait_idle", 20}}) << semantic("mail.compose:send")
               << line(Json{{"wait_idle", 60}}) << semantic("mail.folder:0:sent") << line(Json{{"wait_idle", 10}});
    }
    const auto [code, output] = run_program(dir, "VARO_MAIL_PICK_SCRIPT=" + shell_quote(file.string()),
                                            "--input " + (dir / "send.input").string() + " --dump-accessibility " +
                                                (dir / "sent.json").string());
    ASSERT_EQ(code, 0) << output;
    const std::string sent_view = texts_of(dir / "sent.json");
    EXPECT_NE(sent_view.find("Quarterly plan"), std::string::npos) << "the Sent record is listed:\n" << sent_view;
    EXPECT_EQ(sent_view.find("Compose email"), std::string::npos) << "the composer closed after delivery";

    // The recipient's INBOX, read by a separate client; the message taken apart by Python's parser.
    static const char* kCheck =
        "import imaplib,ssl,sys,email,json,time\n"
        "port,ca,user,pw,path=sys.argv[1:6]\n"
        "for attempt in range(100):\n"
        "  M=imaplib.IMAP4_SSL('127.0.0.1',int(port),ssl_context=ssl.create_default_context(cafile=ca))\n"
        "  M.login(user,pw);M.select('INBOX',readonly=True)\n"
        "  t,d=M.uid('FETCH','1:*','(BODY.PEEK[])');M.logout()\n"
        "  raw=[i[1] for i in d if isinstance(i,tuple)]\n"
        "  if raw: break\n"
        "  time.sleep(0.1)\n"
        "m=email.message_from_bytes(raw[0])\n"
        "out={'count':len(raw),'subject':m['Subject'],'from':m['From'],'type':m.get_content_type(),'parts':[]}\n"
        "for p in m.walk():\n"
        "  if p.is_multipart(): out['parts'].append(p.get_content_type()); continue\n"
        "  body=p.get_payload(decode=True)\n"
        "  if p.get_filename():\n"
        "    out['file']=p.get_filename(); out['file_same']=body==open(path,'rb').read()\n"
        "  else: out[p.get_content_type()]=body.decode('utf-8')\n"
        "print(json.dumps(out))\n";
    const Json got = Json::parse(run_shell("/usr/bin/python3 -c " + shell_quote(kCheck) + " " +
                                           std::to_string(env.imaps_port()) + " " + shell_quote(env.ca()) + " " +
                                           shell_quote(recipient) + " " + shell_quote(env.password_of(recipient)) +
                                           " " + shell_quote(file.string())),
                                 nullptr, false);
    ASSERT_TRUE(got.is_object()) << got.dump();
    EXPECT_EQ(got.value("count", 0), 1);
    EXPECT_EQ(got.value("subject", ""), "Quarterly plan");
    EXPECT_EQ(got.value("from", ""), "Casey Composer <" + sender + ">");
    EXPECT_EQ(got.value("type", ""), "multipart/mixed");
    EXPECT_EQ(got["parts"], Json::array({"multipart/mixed", "multipart/alternative"}));
    EXPECT_EQ(got.value("text/plain", ""), "Hello bold world");
    EXPECT_EQ(got.value("text/html", ""), "<p>Hello <b>bold</b> world</p>");
    EXPECT_EQ(got.value("file", ""), "figures.bin");
    EXPECT_TRUE(got.value("file_same", false)) << "the attachment arrived byte for byte";

    // A restart: the stored draft is a Drafts message again; sending did not remove it.
    {
        std::ofstream script(dir / "restart.input");
        script << semantic("mail.folder:0:drafts") << line(Json{{"wait_idle", 10}});
    }
    const auto [again, again_output] = run_program(dir, "", "--input " + (dir / "restart.input").string() +
                                                                " --dump-accessibility " +
                                                                (dir / "restart.json").string());
    ASSERT_EQ(again, 0) << again_output;
    const std::string drafts_view = texts_of(dir / "restart.json");
    EXPECT_NE(drafts_view.find("Notes for later"), std::string::npos) << drafts_view;
    fs::remove_all(dir);
}

}  // namespace
}  // namespace mail::e2e
