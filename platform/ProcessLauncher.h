#pragma once
#include <sys/types.h>

#include <string>

namespace platform {

// Starts a program with exactly one argument, without a shell, detached from
// this process (it is not waited for). Returns the child's pid, or -1 when the
// program could not be started (missing, not executable).
pid_t LaunchWithOneArgument(const std::string& file, const std::string& argument);

}  // namespace platform
