#pragma once
#include <string>

#include "config/ServerConfig.h"

namespace config {

// The body of the view's OnGetServerJson: fills config from the document text
// and returns 0 in every case.
int ReadServerJson(const std::string& text, ServerConfig& config);

}  // namespace config
