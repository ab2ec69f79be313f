#pragma once

namespace voicesdk {

// The text for each result code of the C interface.
namespace ErrorText {

// nullptr for a number that is no result code.
const char* For(unsigned int code);

}  // namespace ErrorText

}  // namespace voicesdk
