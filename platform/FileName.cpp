#include "platform/FileName.h"

#include <glib.h>

namespace platform {

std::string FileNameToText(const std::string& fileName) {
    // The file-name encoding is UTF-8 unless G_FILENAME_ENCODING says otherwise.
    gchar* utf8 = g_filename_display_name(fileName.c_str());
    const std::string text(utf8 ? utf8 : "");
    g_free(utf8);
    return text;
}

std::string FileNameToUri(const std::string& fileName) {
    gchar* uri = g_filename_to_uri(fileName.c_str(), nullptr, nullptr);
    if (!uri) return "file://" + fileName;
    std::string text(uri);
    g_free(uri);
    return text;
}

}  // namespace platform
