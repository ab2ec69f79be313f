#pragma once
#include <string>

namespace config {

// The fetch blocks the start-up, so a site that accepts and then stalls must
// not hang the client for ever. The defaults are generous for a 2 KB document.
struct FetchBounds {
    long connectSeconds = 15;
    long stallSeconds = 30;  // no byte for this long ends the transfer
    long totalSeconds = 60;
};

// FetchServerConfig: plain-HTTP GET of url; 0 with at most 2047 body bytes in
// body, -1 on any failure. Redirections are not followed, any status counts.
int FetchServerConfig(const std::string& url, std::string& body, const FetchBounds& bounds = {});

}  // namespace config
