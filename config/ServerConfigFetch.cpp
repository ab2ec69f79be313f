/*
 * Fetches a document over plain HTTP with libcurl and blocks the caller until the transfer ends.
 * The address is checked before a handle is made; the write callback then gathers the body in the
 * caller's string through a BodySink. When that string is full the callback ends the transfer, so
 * one kind of curl error counts as success.
 */
#include "config/ServerConfigFetch.h"

#include <curl/curl.h>

#include <cstring>
#include <mutex>

#include "platform/Cp936.h"

namespace config {

namespace {

constexpr size_t kMaxBodyBytes = 2047;

struct BodySink {
    std::string* body;
};

size_t CollectBody(char* data, size_t size, size_t count, void* userData) {
    auto* sink = static_cast<BodySink*>(userData);
    const size_t bytes = size * count;
    // Cannot wrap below zero: the body starts empty and never grows past the limit. With 2000
    // bytes held and 100 arriving, room is 47, the size becomes 2047 and the returned 0 makes curl
    // stop with CURLE_WRITE_ERROR.
    const size_t room = kMaxBodyBytes - sink->body->size();
    sink->body->append(data, bytes < room ? bytes : room);
    // Once the buffer is full the transfer ends; what arrived is the answer.
    return sink->body->size() >= kMaxBodyBytes ? 0 : bytes;
}

bool IsPlainHttpUrl(const std::string& url) {
    CURLU* parsed = curl_url();
    if (!parsed) return false;
    bool ok = false;
    // Both start null so that the curl_free calls below are harmless when an earlier step failed.
    char* scheme = nullptr;
    char* host = nullptr;
    // With flags 0 curl does not guess a scheme, so an address without one is refused.
    if (curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
        curl_url_get(parsed, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(parsed, CURLUPART_HOST, &host, 0) == CURLUE_OK) {
        ok = strcasecmp(scheme, "http") == 0 && host[0] != '\0';
    }
    curl_free(scheme);
    curl_free(host);
    curl_url_cleanup(parsed);
    return ok;
}

curl_slist* RequestHeaders() {
    // Three blanks after "Accept:"; after "User-Agent:" the ideographic space,
    // which the site receives in code page 936 (A1 A1).
    curl_slist* headers = curl_slist_append(nullptr, "Accept:   text/*");
    return curl_slist_append(headers, platform::Utf8ToCp936("User-Agent:　HttpClient").c_str());
}

}  // namespace

int FetchServerConfig(const std::string& url, std::string& body, const FetchBounds& bounds) {
    static std::once_flag initOnce;
    std::call_once(initOnce, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

    body.clear();
    if (!IsPlainHttpUrl(url)) return -1;
    CURL* curl = curl_easy_init();
    if (!curl) return -1;

    curl_slist* headers = RequestHeaders();
    BodySink sink{&body};
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "Auction");
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, CollectBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
    // Keeps curl's timeouts from using signals, which do not suit a program with threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, bounds.connectSeconds);
    // Together with the next option: under 1 byte per second for stallSeconds ends the transfer.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, bounds.stallSeconds);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, bounds.totalSeconds);

    CURLcode rc = curl_easy_perform(curl);
    // A full buffer ends the transfer from our side; that is a good read.
    const bool ok = rc == CURLE_OK || (rc == CURLE_WRITE_ERROR && body.size() >= kMaxBodyBytes);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    // A broken transfer may have left part of a document, which must not reach the caller.
    if (!ok) body.clear();
    return ok ? 0 : -1;
}

}  // namespace config
