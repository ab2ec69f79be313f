#pragma once
#include <string>

#include "config/ServerConfig.h"

namespace config {

// The document's bytes as UTF-8: as they are when they are UTF-8, else read as
// code page 936 (a byte that is neither becomes '?').
std::string DocumentAsUtf8(const std::string& bytes);

// The body of the view's OnGetServerJson: fills config from the document's
// bytes (read by DocumentAsUtf8) and returns 0 in every case.
int ReadServerJson(const std::string& text, ServerConfig& config);

}  // namespace config
