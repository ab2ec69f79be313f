#include "Cp936Text.h"

#include <glib.h>

std::string Cp936ToUtf8(const std::string& cp936) {
    // A log is whole lines of valid code page 936; should one not be, the
    // test sees the bytes as they are, and its comparison fails visibly.
    gchar* utf8 = g_convert(cp936.data(), static_cast<gssize>(cp936.size()), "UTF-8", "GBK",
                            nullptr, nullptr, nullptr);
    if (!utf8) return cp936;
    std::string text(utf8);
    g_free(utf8);
    return text;
}
