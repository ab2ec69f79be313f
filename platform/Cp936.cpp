#include "platform/Cp936.h"

#include <iconv.h>

#include <cerrno>

namespace platform {
namespace {

// Converts with iconv; an unconvertible or truncated sequence costs one input
// byte and yields '?', so the result is always defined.
std::string Convert(const std::string& input, const char* to, const char* from) {
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return input;
    std::string output;
    output.reserve(input.size() * 3 / 2 + 4);
    char* in = const_cast<char*>(input.data());
    size_t inLeft = input.size();
    char buffer[1024];
    while (inLeft > 0) {
        char* out = buffer;
        size_t outLeft = sizeof(buffer);
        size_t rc = iconv(cd, &in, &inLeft, &out, &outLeft);
        output.append(buffer, static_cast<size_t>(out - buffer));
        if (rc == static_cast<size_t>(-1) && errno != E2BIG) {
            output += '?';
            ++in;
            --inLeft;
        }
    }
    iconv_close(cd);
    return output;
}

}  // namespace

std::string Utf8ToCp936(const std::string& utf8) { return Convert(utf8, "GBK", "UTF-8"); }

std::string Cp936ToUtf8(const std::string& cp936) { return Convert(cp936, "UTF-8", "GBK"); }

}  // namespace platform
