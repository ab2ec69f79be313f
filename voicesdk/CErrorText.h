#pragma once

namespace voicesdk {

// The text for each result code of the C interface.
class CErrorText {
public:
    // nullptr for a number that is no result code.
    static const char* For(unsigned int code);
};

}  // namespace voicesdk
