#pragma once
// The scripted IMAP peer of tests/mail: a server on loopback that misbehaves on purpose, for
// what a real server will not do.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "e2e/mail_env.h"

namespace mail::e2e {

// One connection's worth of the peer, playing `scenario`; it ends with the object.
class ScriptedPeer {
public:
    ScriptedPeer(const MailEnv& env, const std::string& scenario) {
        log_ = std::filesystem::temp_directory_path() / ("imap-peer-" + scenario + "-" + std::to_string(::getpid()));
        std::filesystem::remove(log_);
        std::string command = "/usr/bin/python3 " + env.scripts() + "/scripted_imap_peer.py " +
                              shell_quote((env.base / "certs" / "server.pem").string()) + " " +
                              shell_quote((env.base / "certs" / "server.key").string()) + " " + scenario + " " +
                              shell_quote(log_.string());
        pipe_ = popen(command.c_str(), "r");
        char line[32] = {};
        if (pipe_ && std::fgets(line, sizeof line, pipe_)) port_ = std::atoi(line);
    }
    ~ScriptedPeer() {
        if (pipe_) pclose(pipe_);
        std::filesystem::remove(log_);
    }
    int port() const { return port_; }
    std::vector<std::string> commands() const {
        std::vector<std::string> out;
        std::ifstream in(log_);
        for (std::string line; std::getline(in, line);) out.push_back(line.substr(line.find(' ') + 1));
        return out;
    }

private:
    std::filesystem::path log_;
    FILE* pipe_ = nullptr;
    int port_ = 0;
};

}  // namespace mail::e2e
