/*
 * Cuts a link by loading one small nftables table into each of its two namespaces, and mends it by
 * deleting both. Every nft command runs as a child process behind the link's exec prefix for that
 * side. m_bDropped ties the calls together: Drop sets it once both tables are in, Restore clears
 * it once neither is left, and FramesDropped has an answer only in between.
 */
#include "LinkDropout.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "ChildProcess.h"

namespace {

constexpr const char kTable[] = "zelto_dropout";
constexpr int kCommandTimeoutMs = 10000;
// Ahead of the link's own tables, so that a dropped frame is counted by none of them.
constexpr int kPriority = -500;

std::string ReadText(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

constexpr LossyLink::ESide kSides[] = {LossyLink::ESide::Client, LossyLink::ESide::Server};

}  // namespace

LinkDropout::LinkDropout(const LossyLink& link) : m_Link(link), m_Folder("zelto-dropout-") {}

LinkDropout::~LinkDropout() { Restore(); }

bool LinkDropout::Nft(LossyLink::ESide side, const std::vector<std::string>& args) const {
    std::vector<std::string> argv = m_Link.ExecPrefix(side);
    argv.push_back("nft");
    argv.insert(argv.end(), args.begin(), args.end());
    ChildProcess tool;
    if (!tool.Start({.argv = argv, .outputPath = m_Folder.File("nft.log"), .appendOutput = true}))
        return false;
    const std::optional<int> code = tool.WaitForExit(kCommandTimeoutMs);
    if (!code) tool.Kill();
    // A timed-out command leaves the optional empty, which compares unequal to 0 and so counts as
    // a failure.
    return code == 0;
}

bool LinkDropout::DeleteTable(LossyLink::ESide side) const {
    return Nft(side, {"delete", "table", "netdev", kTable});
}

bool LinkDropout::Drop() {
    if (m_bDropped) return true;
    if (m_Folder.Path().empty()) return false;
    std::ostringstream rules;
    rules << "table netdev " << kTable << " {\n"
          << "  chain ingress {\n"
          << "    type filter hook ingress device \"" << LossyLink::kDevice << "\" priority "
          << kPriority << "; policy accept;\n"
          << "    counter drop\n"
          << "  }\n}\n";
    const std::string path = m_Folder.File("dropout.nft");
    // The temporary stream closes at the end of this statement, so the rules are on disk before
    // nft opens the file.
    std::ofstream(path) << rules.str();
    // The client's side first: from its first frame on, the bidder hears nothing.
    if (!Nft(LossyLink::ESide::Client, {"-f", path})) return false;
    if (!Nft(LossyLink::ESide::Server, {"-f", path})) {
        // Roll the client's side back, or a failed Drop would leave the link cut in one namespace
        // with m_bDropped still false, and Restore would skip it.
        DeleteTable(LossyLink::ESide::Client);
        return false;
    }
    m_bDropped = true;
    return true;
}

bool LinkDropout::Restore() {
    if (!m_bDropped) return true;
    // The client's side first, as Drop; a side whose table is gone already counts as restored.
    bool restored = true;
    for (LossyLink::ESide side : kSides) {
        // Listing tells a table that is still there from one that is gone. On a retry, the side
        // deleted the first time fails both commands and passes.
        if (!DeleteTable(side) && Nft(side, {"list", "table", "netdev", kTable})) restored = false;
    }
    if (restored) m_bDropped = false;
    return restored;
}

std::optional<uint64_t> LinkDropout::FramesDropped() const {
    if (!m_bDropped) return std::nullopt;
    uint64_t frames = 0;
    for (LossyLink::ESide side : kSides) {
        std::vector<std::string> argv = m_Link.ExecPrefix(side);
        argv.insert(argv.end(), {"nft", "list", "table", "netdev", kTable});
        const std::string path = m_Folder.File("list.txt");
        ChildProcess tool;
        if (!tool.Start({.argv = argv, .outputPath = path})) return std::nullopt;
        const std::optional<int> code = tool.WaitForExit(kCommandTimeoutMs);
        if (!code) tool.Kill();
        const std::string text = ReadText(path);
        const size_t packets = text.find("counter packets ");
        if (code != 0 || packets == std::string::npos) return std::nullopt;
        // 16 is the length of "counter packets ": from "counter packets 42 bytes 2520 drop" the
        // parse starts at 42 and stops at the space.
        frames += std::strtoull(text.c_str() + packets + 16, nullptr, 10);
    }
    return frames;
}

std::string LinkDropout::Output() const { return ReadText(m_Folder.File("nft.log")); }
