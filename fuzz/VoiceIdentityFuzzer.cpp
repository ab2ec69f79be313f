// The identity text the voice library keeps and reads back (a PEM private
// key followed by a PEM certificate) on arbitrary bytes: either a usable
// identity with a SHA-1 fingerprint, or none.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "voicesdk/transport/CIdentity.h"

using namespace voicesdk;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::unique_ptr<CIdentity> identity = CIdentity::FromText(text);
    if (identity &&
        (identity->Fingerprint().size() != 40 || !identity->Key() || !identity->Certificate())) {
        std::abort();
    }
    return 0;
}
