#pragma once
#include <string>

namespace platform {

// Paths of the program's files are file names: bytes in the file system's
// encoding, passed to the system unchanged. These turn one into text once,
// where text is needed.

// The file name as (UTF-8) text, for the log and the program's own texts. A
// name that is not valid in the file-name encoding is shown with a
// replacement character for the bytes that do not convert.
std::string FileNameToText(const std::string& fileName);

// A "file://" URI for an absolute file name, its bytes percent-encoded where a
// URI needs it, so that the address is plain ASCII in any encoding. A relative
// name yields "file://" followed by the name as it is.
std::string FileNameToUri(const std::string& fileName);

}  // namespace platform
