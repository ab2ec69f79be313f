/*
 * Brings up the talking side of a broadcast benchmark and drives its talk button. StartAuctioneer
 * goes first: display, site, client folder, relay script, click wave and client start in that
 * order, as later steps use what earlier ones made. The port ties the rest together: the script
 * names a relay's capture file by it, RelayCaptureTimes builds the same name, and FindRelay looks
 * for it in process arguments. StartTalking and StopTalking press the same button and differ in
 * the output they wait for.
 */
#include "BroadcastRig.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

using namespace gui_test;

namespace {
constexpr const char* kTalkPassword = "voiceadmin";
constexpr int kStartMs = 60000;
}  // namespace

namespace BroadcastRig {

bool StartAuctioneer(Auctioneer& auctioneer, const std::vector<const MurmurServer*>& servers,
                     const ClickTrain& train, const std::vector<std::string>& env,
                     bool fileMicrophone) {
    if (!auctioneer.xvfb.Start()) {
        std::printf("Xvfb did not start\n");
        return false;
    }
    // `servers` must not be empty: front() on an empty vector is undefined. The first server is
    // the one the client itself talks into.
    const MurmurServer& first = *servers.front();
    std::vector<AuctionSite::SServerItem> items;
    for (const MurmurServer* server : servers)
        items.push_back({"127.0.0.1", std::to_string(server->Port()), "0"});
    auctioneer.site =
        std::make_unique<AuctionSite>(AuctionSite::SOptions{.voicePort = first.Port(),
                                                            .voicePassword = first.Password(),
                                                            .servers = items,
                                                            .talkPassword = kTalkPassword});
    auctioneer.folder = std::make_unique<ClientFolder>(auctioneer.site->ConfigIni(), "bench");
    const ClientFolder& folder = *auctioneer.folder;
    // The chain stops at the first failure, so the script is written only once site and folder are
    // ready.
    const char* notReady = !auctioneer.site->Ready()   ? "the auction site"
                           : !folder.Ready()           ? "the client folder"
                           : !WriteRelayScript(folder) ? "the relay script"
                                                       : nullptr;
    if (notReady) {
        std::printf("%s is not ready (%s)\n", notReady, folder.Path().c_str());
        return false;
    }
    // Same order as `servers`: entry 0 is the client's own file, entry i the file of the relay for
    // servers[i].
    auctioneer.captureTimes = {folder.Path() + "/capture-A.times"};
    for (size_t i = 1; i < servers.size(); ++i)
        auctioneer.captureTimes.push_back(RelayCaptureTimes(folder, servers[i]->Port()));
    const std::string clicks = folder.Path() + "/clicks.wav";
    std::vector<std::string> clientEnv = env;
    if (fileMicrophone) clientEnv.push_back("ZELTO_VOICE_CAPTURE=file:" + clicks);
    clientEnv.push_back("ZELTO_VOICE_CAPTURE_TIMES=" + auctioneer.captureTimes[0]);
    // The wave must exist before the client starts, since the client may capture from it; && keeps
    // that order.
    if (!train.WriteWave(clicks) ||
        !auctioneer.client.Start(folder, auctioneer.xvfb.Display(), {},
                                 std::string("text:") + kTalkPassword + ",ok,ok,ok", clientEnv) ||
        !WaitForPaneText(auctioneer.client.Pid(), 2, "OnLine(num", kStartMs)) {
        std::printf("the client did not come up: %s\n", auctioneer.client.Output().c_str());
        return false;
    }
    return true;
}

bool WriteRelayScript(const ClientFolder& folder) {
    const std::string path = folder.Path() + "/last/zelto.exe";
    // The folder comes without last/ (the program makes it at start), and the script must be
    // there before the client starts its relays.
    std::error_code error;
    // A folder that already exists is no error here, so only `error` is tested, not the return
    // value.
    std::filesystem::create_directory(folder.Path() + "/last", error);
    if (error) return false;
    {
        // The block closes the file before it is made executable; Linux refuses to run a file
        // still open for writing.
        std::ofstream script(path, std::ios::binary | std::ios::trunc);
        script << "#!/bin/sh\nexport ZELTO_VOICE_CAPTURE_TIMES='" << folder.Path()
               << "/capture-'\"${1##*:}\".times\n"
               << "exec '" << folder.Executable() << "' \"$@\"\n";
        if (!script) return false;
    }
    std::filesystem::permissions(path, std::filesystem::perms::owner_all, error);
    return !error;
}

std::string RelayCaptureTimes(const ClientFolder& folder, int port) {
    return folder.Path() + "/capture-" + std::to_string(port) + ".times";
}

pid_t FindRelay(const ClientFolder& folder, pid_t client, int port) {
    // The colon keeps port 500 from matching an address that ends in ":1500".
    std::string suffix = ":";  // appended, not "+": GCC 12 warns falsely on that form here
    suffix += std::to_string(port);
    for (pid_t pid : ProcessesUnder(folder.Path())) {
        const std::vector<std::string> args = ProcessArguments(pid);
        if (pid != client && args.size() == 2 && args[1].size() > suffix.size() &&
            args[1].compare(args[1].size() - suffix.size(), suffix.size(), suffix) == 0)
            return pid;
    }
    return -1;
}

bool HasBlocks(const std::string& timesPath) {
    // A newline means at least one whole line; a missing or half-written first line does not
    // count.
    return ReadFile(timesPath).find('\n') != std::string::npos;
}

bool StartTalking(const std::string& display, const ClientProcess& client) {
    if (!ClickTalkButton(display, client.Pid())) {
        std::printf("the talk button never showed\n");
        return false;
    }
    if (client.WaitForOutput("text=Start Talking!", 10000)) return true;
    std::printf("talking did not start: %s\n", client.Output().c_str());
    return false;
}

void StopTalking(const std::string& display, const ClientProcess& client) {
    if (!ClickTalkButton(display, client.Pid()) ||
        !client.WaitForOutput("text=Stop Talking!", 10000))
        std::printf("the stop was not confirmed\n");
}

}  // namespace BroadcastRig
