#pragma once
#include <string>
#include <vector>

#include "ts3client.h"

// A stand-in for the voice library, linked instead of it, to drive the
// failures a real server cannot produce: every call records itself and
// answers with the result code a test scripted for it (ERROR_ok by default).
namespace fake_ts3 {

void Reset();
// Result of the named call ("initClientLib", "openCaptureDevice", ...).
void SetResult(const std::string& call, unsigned int result);
void SetClientsOnline(int count);
// What ts3client_getSoundDeviceErrors answers (ERROR_ok for both by default).
void SetSoundDeviceErrors(unsigned int capture, unsigned int playback);
// What ts3client_getSpeechRefused answers (SPEECH_ALLOWED by default):
// SPEECH_REFUSED or SPEECH_ALLOWED, or any SpeechRefusal.
void SetSpeechRefused(bool refused);
void SetSpeechRefusal(int refusal);
// What ts3client_getConnectionStatus answers (STATUS_CONNECTION_ESTABLISHED
// by default; STATUS_CONNECTING as while the library resumes by itself).
void SetConnectionStatus(int status);
// The named call throws instead of answering, as a broken library might.
void ThrowFrom(const std::string& call);
// Answers of the next clients-online reads, one each; afterwards the value of
// SetClientsOnline. A negative answer makes that read fail.
void SetClientsOnlineSequence(const std::vector<int>& answers);

// Each call as "name(arguments)", in order.
std::vector<std::string> Calls();
std::vector<std::string> CallsNamed(const std::string& name);
// Texts handed out and not yet given back.
int OutstandingTexts();
// The callback table passed to the last initClientLib (null before).
const ClientUIFunctions* Callbacks();

}  // namespace fake_ts3
