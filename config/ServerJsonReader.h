#pragma once
#include <string>

#include "config/ServerConfig.h"

// The body of the view's OnGetServerJson: fills config from the document text
// and returns 0 in every case.
int ReadServerJson(const std::string& text, ServerConfig& config);
