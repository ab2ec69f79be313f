#include "MumbleClientRun.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "WaitUntil.h"

namespace {

constexpr int kToolTimeoutMs = 60000;     // key generation on a loaded machine
constexpr int kDisplayTimeoutMs = 30000;  // until Xvfb names its display
constexpr int kStopGraceMs = 5000;
constexpr int kPollMs = 100;
constexpr int kInstallTimeoutMs = 600000;  // apt-get fetching the package and its libraries
// Between two nudges of its sound system: a nudged Mumble starts its streams within
// milliseconds, so a nudge that found them started already is the usual case, and harmless.
constexpr int kNudgeMs = 2000;
constexpr const char kNudgeSink[] = "zelto_nudge";

// Where Mumble 1.3 looks, under the private home and XDG folders: its settings (QSettings of
// the organisation and application "Mumble"), its database (the application's data folder) and
// the certificate backup it imports when its settings hold none (the documents folder).
constexpr const char kConfigFile[] = "home/.config/Mumble/Mumble.conf";
constexpr const char kDatabaseFile[] = "home/.local/share/Mumble/Mumble/mumble.sqlite";
constexpr const char kCertificateBackup[] = "home/Documents/MumbleAutomaticCertificateBackup.p12";
constexpr const char kLogFile[] = "mumble.log";
constexpr const char kPrepareLog[] = "prepare.log";

// Names that go into the URL, the settings file and the database unquoted.
bool IsPlainName(const std::string& text, const std::string& extra) {
    if (text.empty()) return false;
    return std::all_of(text.begin(), text.end(), [&](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || extra.find(c) != std::string::npos;
    });
}

// Percent-encodes everything but the unreserved characters of a URL.
std::string PercentEncoded(const std::string& text) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string encoded;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (std::isalnum(byte) || c == '-' || c == '_' || c == '.' || c == '~') {
            encoded += c;
        } else {
            encoded += '%';
            encoded += kHex[byte >> 4];
            encoded += kHex[byte & 0x0f];
        }
    }
    return encoded;
}

// "sha1 Fingerprint=AB:CD:..." (openssl x509 -fingerprint) as Mumble stores a digest: lowercase
// hexadecimal without separators. Empty when the line is not of that form.
std::string DigestOf(const std::string& fingerprintLine) {
    const size_t equals = fingerprintLine.find('=');
    if (equals == std::string::npos) return std::string();
    std::string digest;
    for (size_t i = equals + 1; i < fingerprintLine.size(); ++i) {
        const auto c = static_cast<unsigned char>(fingerprintLine[i]);
        if (std::isxdigit(c)) digest += static_cast<char>(std::tolower(c));
    }
    return digest.size() == 40 ? digest : std::string();
}

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Sound through PulseAudio and continuous transmission (no voice activation, no push-to-talk),
// with the microphone muted when it only listens. The lowest-latency profile adds the quality
// its audio wizard calls the lowest latency (72 kbit/s, one 10 ms frame per packet, see the net
// section) and the smallest output buffer its configuration slider allows (one 10 ms step).
void WriteAudioSection(std::ostream& out, const MumbleClientRun::SOptions& options, bool lowest) {
    out << "[audio]\n"
        << "input=PulseAudio\n"
        << "output=PulseAudio\n"
        << "transmit=0\n"
        << "mute=" << (options.talk ? "false" : "true") << "\n";
    if (lowest)
        out << "quality=72000\n"
            << "outputdelay=1\n";
    out << "\n[pulseaudio]\n"
        << "input=" << options.source << "\n"
        << "output=" << options.sink << "\n\n";
}

// One 10 ms frame per packet and the smallest jitter buffer (one 10 ms step, which is also
// its default; written all the same, so that the profile does not rest on the default).
void WriteLowestLatencyNetSection(std::ostream& out) {
    out << "[net]\n"
        << "framesperpacket=1\n"
        << "jitterbuffer=1\n\n";
}

// What every run gets, whatever the profile: no audio wizard (the settings count as current),
// no update, plugin or usage reports (no traffic off the machine), no text to speech, no
// overlay and no question when it quits.
void WriteHousekeepingSections(std::ostream& out) {
    out << "[General]\n"
        << "lastupdate=2\n\n"
        << "[ui]\n"
        << "updatecheck=false\n"
        << "plugincheck=false\n"
        << "usage=false\n"
        << "askonquit=false\n\n"
        << "[tts]\n"
        << "enable=false\n\n"
        << "[overlay]\n"
        << "enable=false\n";
}

}  // namespace

bool MumbleClientRun::Installed() { return access(kExecutable, X_OK) == 0; }

bool MumbleClientRun::InstallIfMissing() {
    if (Installed()) return true;
    std::printf("installing Debian's mumble\n");
    std::fflush(stdout);
    ChildProcess apt;
    if (!apt.Start({.argv = {"apt-get", "install", "-y", "mumble"},
                    .env = {"DEBIAN_FRONTEND=noninteractive"}}))
        return false;
    if (!apt.WaitForExit(kInstallTimeoutMs)) apt.Kill();
    return Installed();
}

MumbleClientRun::MumbleClientRun(SOptions options)
    : m_Options(std::move(options)), m_Folder("zelto-mumble-") {}

MumbleClientRun::~MumbleClientRun() { Stop(); }

std::string MumbleClientRun::Url() const {
    return "mumble://" + PercentEncoded(m_Options.userName) + ":" +
           PercentEncoded(m_Options.password) + "@" + m_Options.host + ":" +
           std::to_string(m_Options.port) + "/";
}

std::string MumbleClientRun::ConfigText() const {
    const bool lowest = m_Options.profile == EProfile::Lowest;
    std::ostringstream out;
    WriteAudioSection(out, m_Options, lowest);
    if (lowest) WriteLowestLatencyNetSection(out);
    WriteHousekeepingSections(out);
    return out.str();
}

bool MumbleClientRun::Fail(const std::string& what) {
    m_strError += what + "\n";
    return false;
}

bool MumbleClientRun::Start() {
    if (Running()) return true;
    m_strError.clear();
    return CheckOptions() && PrepareFolders() && MakeClientCertificate() &&
           TrustServerCertificate() && WriteConfig() && StartDisplay() && StartClient();
}

bool MumbleClientRun::CheckOptions() {
    if (!Installed()) return Fail(std::string(kExecutable) + " is not installed");
    if (m_Folder.Path().empty()) return Fail("no private folder could be made");
    if (!IsPlainName(m_Options.userName, "-_."))
        return Fail("bad user name: " + m_Options.userName);
    if (!IsPlainName(m_Options.host, "-.:")) return Fail("bad host: " + m_Options.host);
    if (m_Options.port == 0) return Fail("no server port");
    if (!IsPlainName(m_Options.source, "-_.") || !IsPlainName(m_Options.sink, "-_."))
        return Fail("bad PulseAudio source or sink name");
    if (m_Options.pulseServer.empty()) return Fail("no PulseAudio server");
    return true;
}

bool MumbleClientRun::PrepareFolders() {
    std::error_code error;
    for (const char* file : {kConfigFile, kDatabaseFile, kCertificateBackup})
        std::filesystem::create_directories(std::filesystem::path(Path(file)).parent_path(), error);
    for (const char* folder : {"run", "tmp", "home/.cache"})
        std::filesystem::create_directories(Path(folder), error);
    if (error) return Fail("could not make the private folders: " + error.message());
    chmod(Path("run").c_str(), 0700);
    return true;
}

bool MumbleClientRun::RunTool(const std::vector<std::string>& argv) {
    ChildProcess tool;
    if (!tool.Start({.argv = argv, .outputPath = Path(kPrepareLog), .appendOutput = true}))
        return Fail("could not start " + argv.front());
    const std::optional<int> status = tool.WaitForExit(kToolTimeoutMs);
    if (status == 0) return true;
    return Fail(argv.front() + " failed: " + ReadText(Path(kPrepareLog)));
}

// A self-signed RSA identity (Mumble 1.3 reads the key as RSA) as the PKCS#12 backup without a
// password that Mumble imports at start when its settings hold no certificate. Made once per
// object: the key generation is the slow part.
bool MumbleClientRun::MakeClientCertificate() {
    if (access(Path(kCertificateBackup).c_str(), R_OK) == 0) return true;
    return RunTool({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
                    Path("client-key.pem"), "-out", Path("client-cert.pem"), "-days", "3650",
                    "-subj", "/CN=" + m_Options.userName}) &&
           RunTool({"openssl", "pkcs12", "-export", "-in", Path("client-cert.pem"), "-inkey",
                    Path("client-key.pem"), "-passout", "pass:", "-out", Path(kCertificateBackup)});
}

// Mumble proceeds past a certificate that fails verification, without asking, when its database
// holds the certificate's SHA-1 digest for the host and port it connects to.
bool MumbleClientRun::TrustServerCertificate() {
    ChildProcess fingerprint;
    if (!fingerprint.Start({.argv = {"openssl", "x509", "-in", m_Options.serverCertificate,
                                     "-noout", "-fingerprint", "-sha1"},
                            .outputPath = Path(kPrepareLog),
                            .appendOutput = true,
                            .pipeOutput = true}))
        return Fail("could not start openssl");
    const std::string digest = DigestOf(fingerprint.ReadPipe(kToolTimeoutMs));
    if (fingerprint.WaitForExit(kToolTimeoutMs) != 0 || digest.empty())
        return Fail("no digest of " + m_Options.serverCertificate + ": " +
                    ReadText(Path(kPrepareLog)));
    // The table as Mumble itself declares it, so that its own set-up finds it complete.
    const std::string statements =
        "CREATE TABLE IF NOT EXISTS cert (id INTEGER PRIMARY KEY AUTOINCREMENT, hostname TEXT, "
        "port INTEGER, digest TEXT); DELETE FROM cert WHERE hostname = '" +
        m_Options.host + "' AND port = " + std::to_string(m_Options.port) +
        "; INSERT INTO cert (hostname, port, digest) VALUES ('" + m_Options.host + "', " +
        std::to_string(m_Options.port) + ", '" + digest + "');";
    return RunTool({"sqlite3", Path(kDatabaseFile), statements});
}

// Written at every start: Mumble leaves the file alone when it is killed.
bool MumbleClientRun::WriteConfig() {
    std::ofstream out(Path(kConfigFile), std::ios::binary | std::ios::trunc);
    out << ConfigText();
    out.close();
    return out ? true : Fail("could not write " + Path(kConfigFile));
}

// Xvfb writes the display number it took to its standard output (-displayfd 1), so runs side
// by side never pick the same one.
bool MumbleClientRun::StartDisplay() {
    if (!m_Options.display.empty()) {
        m_strDisplay = m_Options.display;
        return true;
    }
    if (!m_Xvfb.Start({.argv = {"Xvfb", "-displayfd", "1", "-screen", "0", "1024x768x24",
                                "-nolisten", "tcp", "-noreset"},
                       .outputPath = Path("xvfb.log"),
                       .pipeOutput = true}))
        return Fail("could not start Xvfb");
    const std::string number = m_Xvfb.ReadPipe(kDisplayTimeoutMs);
    if (number.size() < 2 || number.back() != '\n') {
        m_Xvfb.Kill();
        return Fail("Xvfb named no display: " + m_Xvfb.Output());
    }
    m_strDisplay = ":" + number.substr(0, number.size() - 1);
    return true;
}

// Its environment is only what is set here: the private folders, the display and the sound
// server. A session bus address that leads nowhere keeps it off the caller's bus; a private
// temporary folder holds its single-instance socket, and --multiple lets runs side by side start.
bool MumbleClientRun::StartClient() {
    std::vector<std::string> argv = m_Options.argvPrefix;
    argv.insert(argv.end(), {kExecutable, "--multiple", Url()});
    std::vector<std::string> env = {
        "HOME=" + Path("home"),
        "XDG_CONFIG_HOME=" + Path("home/.config"),
        "XDG_DATA_HOME=" + Path("home/.local/share"),
        "XDG_CACHE_HOME=" + Path("home/.cache"),
        "XDG_RUNTIME_DIR=" + Path("run"),
        "TMPDIR=" + Path("tmp"),
        "DISPLAY=" + m_strDisplay,
        "PULSE_SERVER=" + m_Options.pulseServer,
        "DBUS_SESSION_BUS_ADDRESS=unix:path=" + Path("run/no-bus"),
        "LANG=C.UTF-8",
    };
    if (const char* path = std::getenv("PATH")) env.push_back(std::string("PATH=") + path);
    if (!m_Process.Start({.argv = argv,
                          .env = env,
                          .cleanEnvironment = true,
                          .workingFolder = Path("home"),
                          .outputPath = Path(kLogFile),
                          .appendOutput = true}))
        return Fail("could not start " + argv.front());
    return true;
}

void MumbleClientRun::Stop() {
    m_Process.Stop(kStopGraceMs);
    m_Xvfb.Kill();
}

bool MumbleClientRun::Running() {
    if (m_Process.Running()) m_Process.WaitForExit(0);
    return m_Process.Running();
}

std::string MumbleClientRun::Output() const { return m_strError + m_Process.Output(); }

// murmur logs "<session:name(-1)> Authenticated" once an unregistered user is in.
bool MumbleClientRun::WaitUntilConnected(const MurmurServer& server, int timeoutMs) {
    const std::string line = ":" + m_Options.userName + "(-1)> Authenticated";
    const auto connected = [&] { return server.Output().find(line) != std::string::npos; };
    WaitUntil([&] { return connected() || !Running(); }, timeoutMs, kPollMs);
    return Running() && connected();
}

void MumbleClientRun::NudgeSound() {
    const std::vector<std::string> env = {"PULSE_SERVER=" + m_Options.pulseServer};
    ChildProcess load;
    if (!load.Start({.argv = {"pactl", "load-module", "module-null-sink",
                              std::string("sink_name=") + kNudgeSink},
                     .env = env,
                     .outputPath = Path(kPrepareLog),
                     .appendOutput = true,
                     .pipeOutput = true}))
        return;
    // pactl prints the new module's index, which its removal names.
    std::string index = load.ReadPipe(kToolTimeoutMs);
    if (load.WaitForExit(kToolTimeoutMs) != 0) return;
    while (!index.empty() && !std::isdigit(static_cast<unsigned char>(index.back())))
        index.pop_back();
    if (index.empty()) return;
    ChildProcess unload;
    if (unload.Start({.argv = {"pactl", "unload-module", index},
                      .env = env,
                      .outputPath = Path(kPrepareLog),
                      .appendOutput = true}) &&
        !unload.WaitForExit(kToolTimeoutMs))
        unload.Kill();
}

// Mumble logs "PulseAudio: Starting output: <sink>" and "PulseAudio: Starting input <source>"
// as it connects its streams.
bool MumbleClientRun::WaitUntilSoundStarted(int timeoutMs) {
    const std::string output = "PulseAudio: Starting output: " + m_Options.sink + "\n";
    const std::string input = "PulseAudio: Starting input " + m_Options.source + "\n";
    const auto started = [&] {
        const std::string log = m_Process.Output();
        return log.find(output) != std::string::npos &&
               (!m_Options.talk || log.find(input) != std::string::npos);
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (Running() && !started() && std::chrono::steady_clock::now() < deadline) {
        NudgeSound();
        const int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                              deadline - std::chrono::steady_clock::now())
                                              .count());
        WaitUntil([&] { return started() || !Running(); }, std::max(0, std::min(kNudgeMs, left)),
                  kPollMs);
    }
    return Running() && started();
}
