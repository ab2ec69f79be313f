#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "LossyLink.h"
#include "TempFolder.h"

// A dead radio link between the two namespaces of a LossyLink, for as long as a test or benchmark
// asks: while dropped, every frame that reaches either namespace's tap from the wire is discarded
// there (an nftables table of the netdev family on the tap's ingress, in each namespace), ARP,
// TCP and UDP alike, both ways. Nothing tells the sender: its frames leave its tap as usual and
// vanish on the wire, with no RST, no ICMP and no local error, so its TCP retransmits into the
// void until Restore lets the frames through again. Restore (also the destructor) deletes the
// tables; the link's own conditions, counters and UDP block are left alone. Used from one thread;
// the link outlives the object.
//
//   LinkDropout dropout(link);
//   ASSERT_TRUE(dropout.Drop()) << dropout.Output();
//   ... T seconds without a frame between the namespaces ...
//   ASSERT_TRUE(dropout.Restore()) << dropout.Output();
class LinkDropout {
public:
    explicit LinkDropout(const LossyLink& link);
    ~LinkDropout();
    LinkDropout(const LinkDropout&) = delete;
    LinkDropout& operator=(const LinkDropout&) = delete;

    // False (with both namespaces as they were) when a table could not be added.
    bool Drop();
    // False when a table could not be deleted; a second call tries again.
    bool Restore();
    bool Dropped() const { return m_bDropped; }
    // Frames discarded since the last Drop, both namespaces together; nothing when the tables
    // could not be read (or nothing is dropped now).
    std::optional<uint64_t> FramesDropped() const;
    // What the nft commands printed, for failure messages.
    std::string Output() const;

private:
    bool Nft(LossyLink::ESide side, const std::vector<std::string>& args) const;
    bool DeleteTable(LossyLink::ESide side) const;

    const LossyLink& m_Link;
    TempFolder m_Folder;
    bool m_bDropped = false;
};
