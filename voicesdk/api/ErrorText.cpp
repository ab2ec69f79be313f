/*
 * Expands TS3_ERROR_TABLE into an array of code and text pairs, which For searches from the front,
 * so the first entry with a matching code wins.
 */
#include "voicesdk/api/ErrorText.h"

#include "ts3client.h"

namespace voicesdk {

namespace {

struct SErrorText {
    unsigned int code;
    const char* text;
};

constexpr SErrorText kTexts[] = {
#define TS3_ERROR_TEXT(name, value, text) {name, text},
    TS3_ERROR_TABLE(TS3_ERROR_TEXT)
#undef TS3_ERROR_TEXT
};

}  // namespace

const char* ErrorText::For(unsigned int code) {
    for (const SErrorText& entry : kTexts) {
        if (entry.code == code) return entry.text;
    }
    return nullptr;
}

}  // namespace voicesdk
