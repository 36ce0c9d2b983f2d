// `--dump-resources` writes the action resource tree of the scene as it stands after the input.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/json/strict_json.h"

namespace mail {
namespace {

namespace fs = std::filesystem;

// Builds a shell command that runs the binary named by the build macro headless, with stdout and
// stderr discarded. Returns the exit code only when the process exited normally, and -1 otherwise
// (for instance when a signal killed it), so a crash can never pass an `ASSERT_EQ(..., 0)`.
int run(const std::string& args) {
    const std::string command = std::string(VARO_MAIL_BINARY) + " --headless " + args + " >/dev/null 2>&1";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Reads the whole file through its stream buffer and parses it strictly. A parse failure is
// recorded as a non-fatal failure that names the path, and a default Json comes back so the
// caller's own assertions then fail instead of dereferencing a failed result.
json::Json read_json(const fs::path& path) {
    std::ifstream in(path);
    std::ostringstream s;
    s << in.rdbuf();
    auto parsed = json::parse_strict(s.str());
    EXPECT_TRUE(parsed.ok()) << path;
    return parsed.ok() ? *parsed : json::Json();
}

// Depth-first search over a resource array. Each resource's own address is checked before its
// children are searched, so an ancestor wins over a descendant with the same address. Returns null
// when nothing in the whole subtree matches.
const json::Json* find(const json::Json& resources, const std::string& address) {
    for (const json::Json& r : resources) {
        if (r["address"] == address) return &r;
        if (const json::Json* found = find(r["children"], address)) return found;
    }
    return nullptr;
}

class DumpResources : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id in the name keeps test processes that run at the same time from sharing
        // or removing each other's directory.
        dir_ = fs::temp_directory_path() / ("varo-mail-resources-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path dir_;
};

TEST_F(DumpResources, ScenesPublishTheirMailboxes) {
    struct Case {
        const char* scene;
        const char* label;
        bool inbox_threads;
    };
    // Each case gives a scene, the label its single mailbox root must carry, and whether that
    // scene's inbox resource has children.
    const Case cases[] = {{"wide", "you@example.com", true}, {"firstrun", "Mailbox", false}, {"empty", "you@example.com", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scene);
        const fs::path out = dir_ / (std::string(c.scene) + ".json");
        ASSERT_EQ(run(std::string("--scene ") + c.scene + " --dump-resources " + out.string()), 0);
        const json::Json tree = read_json(out);
        ASSERT_TRUE(tree.is_array());
        // The dump must hold exactly one top-level resource, the mailbox, with folders somewhere
        // beneath it.
        ASSERT_EQ(tree.size(), 1u);
        EXPECT_EQ(tree[0]["address"], "mail.mailbox");
        EXPECT_EQ(tree[0]["label"], c.label);
        // Scenes run without an engine: nothing can be refreshed.
        EXPECT_EQ(tree[0]["actions"][6]["unavailable"]["code"], "account_offline");
        const json::Json* inbox = find(tree, "mail.folder:inbox");
        ASSERT_NE(inbox, nullptr);
        // Compares emptiness with the expectation: only "wide" expects threads under its inbox,
        // while "firstrun" and "empty" expect none.
        EXPECT_EQ(!(*inbox)["children"].empty(), c.inbox_threads);
    }
}

TEST_F(DumpResources, TheTreeFollowsTheInputReplayedBeforeIt) {
    const fs::path input = dir_ / "input.jsonl";
    // A one-line JSONL input file with one semantic event, replayed before the dump so the tree
    // shows the scene as it stands after it.
    std::ofstream(input) << R"({"semantic":"mail.folder:0:archive"})" << "\n";
    const fs::path out = dir_ / "after.json";
    ASSERT_EQ(run("--scene wide --input " + input.string() + " --dump-resources " + out.string()), 0);
    const json::Json tree = read_json(out);
    const json::Json* inbox = find(tree, "mail.folder:inbox");
    const json::Json* archive = find(tree, "mail.folder:archive");
    ASSERT_TRUE(inbox && archive);
    // After the replay, the inbox has no children and the archive holds threads, which shows the
    // dump was taken after the input and not from the scene's start.
    EXPECT_TRUE((*inbox)["children"].empty());
    ASSERT_FALSE((*archive)["children"].empty());
    EXPECT_EQ((*archive)["children"][0]["type"], "mail.thread");
    // Archived thread addresses carry their folder as the segment after "mail.thread:".
    EXPECT_TRUE((*archive)["children"][0]["address"].get<std::string>().starts_with("mail.thread:archive:"));
}

}  // namespace
}  // namespace mail
