#pragma once
#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "ClickTrain.h"
#include "GuiTestSupport.h"
#include "MurmurServer.h"

// What the broadcast benchmarks share: relays started through last/zelto.exe, each with capture
// block times of its own, and the talk button of the real program under Xvfb.
namespace BroadcastRig {

// The talking side: Xvfb, the auction site listing every server (relays of type 0), the client's
// folder and the client itself, talking a click train on the first server.
struct Auctioneer {
    gui_test::XvfbServer xvfb;
    std::unique_ptr<gui_test::AuctionSite> site;
    std::unique_ptr<gui_test::ClientFolder> folder;
    gui_test::ClientProcess client;
    std::vector<std::string> captureTimes;  // per server: of the process talking into it
};
// Starts it all and waits until the client is online; prints why when that fails. `env` goes to
// the client (and its relays). With `fileMicrophone` the client and its relays capture the click
// train from a wave file (with capture block times); else `env` chooses their microphone.
bool StartAuctioneer(Auctioneer& auctioneer, const std::vector<const MurmurServer*>& servers,
                     const ClickTrain& train, const std::vector<std::string>& env,
                     bool fileMicrophone = true);

// Puts at last/zelto.exe (started for list entries of type 0) a script that runs the folder's
// program with capture block times in RelayCaptureTimes(folder, <port of its argument>).
bool WriteRelayScript(const gui_test::ClientFolder& folder);
std::string RelayCaptureTimes(const gui_test::ClientFolder& folder, int port);
// The relay of `client` for `port`, or -1.
pid_t FindRelay(const gui_test::ClientFolder& folder, pid_t client, int port);
// True once a block time file holds a block.
bool HasBlocks(const std::string& timesPath);
// Presses the talk button and waits for the client's confirmation; prints why when it fails.
bool StartTalking(const std::string& display, const gui_test::ClientProcess& client);
void StopTalking(const std::string& display, const gui_test::ClientProcess& client);

}  // namespace BroadcastRig
