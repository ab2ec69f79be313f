#include "config/ServerJsonReader.h"

#include <cjson/cJSON.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>

#include "core/WriteLog.h"
#include "platform/Cp936.h"
#include "platform/PeerText.h"

using core::WriteLog;

namespace config {

namespace {

const char* const kModule = "CMyBrowserView::OnGetServerJson";

struct MissingMember : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Throws too when object is not a JSON object, such as a list element that is a bare string,
// because the lookup then finds nothing.
const cJSON* Member(const cJSON* object, const char* name) {
    const cJSON* item = cJSON_GetObjectItem(object, name);  // case-insensitive, first match
    if (!item) throw MissingMember(name);
    return item;
}

// Text members that are not JSON strings read as "(null)".
std::string TextMember(const cJSON* object, const char* name) {
    // A missing member still throws; only a present one of another type gives "(null)".
    const cJSON* item = Member(object, name);
    return cJSON_IsString(item) && item->valuestring ? item->valuestring : "(null)";
}

// Numbers travel as strings of digits, converted as atoi converts.
int NumberMember(const cJSON* object, const char* name) {
    const cJSON* item = Member(object, name);
    // An unquoted 8080 is refused like a missing member. Of the strings, "8080" gives 8080, "80a"
    // gives 80 and "abc" gives 0.
    if (!cJSON_IsString(item) || !item->valuestring) throw MissingMember(name);
    return std::atoi(item->valuestring);
}

void ReadRoot(const cJSON* root, ServerConfig& config) {
    config.strIp = TextMember(root, "ip");
    config.nPort = NumberMember(root, "port");
    config.nType = NumberMember(root, "type");
    config.strPwd = TextMember(root, "pwd");
    config.strUrl = TextMember(root, "url");
    config.strVoiceAdmin = TextMember(root, "voiceadmin");
    config.nAppCount = NumberMember(root, "appcount");
}

void ReadServerList(const cJSON* root, ServerConfig& config) {
    const cJSON* list = Member(root, "iplist");
    // Relay slots are one digit: elements beyond the tenth are ignored.
    config.nServerCount = std::min(cJSON_GetArraySize(list), ServerConfig::kMaxServers);
    for (int i = 0; i < config.nServerCount; ++i) {
        const cJSON* element = cJSON_GetArrayItem(list, i);
        ServerEntry& entry = config.aServers[static_cast<size_t>(i)];
        entry.strIp = TextMember(element, "ip");
        entry.nPort = NumberMember(element, "port");
        entry.nType = NumberMember(element, "type");
        entry.nState = 1;
        entry.nUserCount = 0;
    }
}

}  // namespace

// Sites that serve the document to the old Windows client write it in code page 936. Bytes
// that are well-formed UTF-8 are taken as UTF-8, even where they would also be code page 936.
std::string DocumentAsUtf8(const std::string& bytes) {
    return platform::PeerText::IsUtf8(bytes) ? bytes : platform::Cp936ToUtf8(bytes);
}

int ReadServerJson(const std::string& text, ServerConfig& config) {
    const std::string document = DocumentAsUtf8(text);
    WriteLog(kModule, document.c_str());
    const char* errorAt = nullptr;
    std::unique_ptr<cJSON, decltype(&cJSON_Delete)> root(
        cJSON_ParseWithOpts(document.c_str(), &errorAt, 0), cJSON_Delete);
    if (!root) {
        std::printf("Error before: [%s]\n", errorAt ? errorAt : "");
        std::fflush(stdout);
    } else {
        try {
            ReadRoot(root.get(), config);
            ReadServerList(root.get(), config);
        } catch (...) {
            // The reading stops at the first missing member; what was read stays.
            WriteLog(kModule, "catch");
            return 0;
        }
    }
    config.nCheckPeriodMs = 5000;
    config.nCountWaitMs = 0;
    return 0;
}

}  // namespace config
