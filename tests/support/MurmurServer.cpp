#include "MurmurServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "WaitUntil.h"

namespace {

constexpr const char kMurmurd[] = "/usr/sbin/murmurd";

// Binds TCP and UDP (murmur takes both) to port 0 and keeps the port the
// kernel chose; a small window remains in which another process could take it.
uint16_t FindFreePort() {
    for (int attempt = 0; attempt < 20; ++attempt) {
        const int tcp = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        uint16_t port = 0;
        if (bind(tcp, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            getsockname(tcp, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
            port = ntohs(address.sin_port);
            const int udp = socket(AF_INET, SOCK_DGRAM, 0);
            if (bind(udp, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) port = 0;
            close(udp);
        }
        close(tcp);
        if (port != 0) return port;
    }
    return 0;
}

bool CopyReadable(const std::string& from, const std::string& to) {
    std::error_code error;
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, error);
    return !error && chmod(to.c_str(), 0644) == 0;
}

}  // namespace

MurmurServer::MurmurServer() : MurmurServer(SOptions{}) {}

MurmurServer::MurmurServer(SOptions options)
    : m_Options(std::move(options)), m_Folder("zelto-murmur-") {
    // murmur runs as mumble-server when started by root
    if (!m_Folder.Path().empty()) chmod(m_Folder.Path().c_str(), 0777);
    m_nPort = FindFreePort();
}

MurmurServer::~MurmurServer() { Stop(); }

bool MurmurServer::WriteIni() const {
    if (!CopyReadable(ZELTO_MURMUR_CERT, m_Folder.Path() + "/cert.pem") ||
        !CopyReadable(ZELTO_MURMUR_KEY, m_Folder.Path() + "/key.pem"))
        return false;
    std::ofstream ini(m_Folder.Path() + "/murmur.ini");
    ini << "database=" << m_Folder.Path() << "/murmur.sqlite\n"
        << "logfile=" << m_Folder.Path() << "/murmur.log\n"
        << "host=" << m_Options.host << "\n"
        << "port=" << m_nPort << "\n"
        << "serverpassword=" << m_Options.password << "\n"
        << "users=" << m_Options.maxUsers << "\n"
        << "sslCert=" << m_Folder.Path() << "/cert.pem\n"
        << "sslKey=" << m_Folder.Path() << "/key.pem\n"
        << "registerName=zelto test\n"
        << "welcometext=zelto test server\n"
        << "bonjour=false\n"
        // Tests connect many times from one address, and sometimes wrongly on purpose.
        << "autobanAttempts=0\n";
    if (m_Options.timeoutSeconds > 0) ini << "timeout=" << m_Options.timeoutSeconds << "\n";
    if (m_Options.bandwidth > 0) ini << "bandwidth=" << m_Options.bandwidth << "\n";
    ini.close();
    chmod((m_Folder.Path() + "/murmur.ini").c_str(), 0644);
    return static_cast<bool>(ini);
}

// murmurd -supw writes the password into the database and ends.
bool MurmurServer::SetSuperUserPassword() {
    if (m_Options.superUserPassword.empty() || m_bSuperUserSet) return true;
    ChildProcess setter;
    if (!setter.Start({.argv = {kMurmurd, "-ini", m_Folder.File("murmur.ini"), "-supw",
                                m_Options.superUserPassword},
                       .outputPath = m_Folder.File("supw.out")}))
        return false;
    m_bSuperUserSet = setter.WaitForExit(20000) == 0;
    return m_bSuperUserSet;
}

bool MurmurServer::Start() {
    if (m_Process.Running()) return true;
    if (m_Folder.Path().empty() || m_nPort == 0 || !WriteIni() || !SetSuperUserPassword())
        return false;
    std::error_code noLog;
    const size_t logSize = std::filesystem::file_size(m_Folder.File("murmur.out"), noLog);
    std::vector<std::string> argv = m_Options.argvPrefix;
    argv.insert(argv.end(), {kMurmurd, "-ini", m_Folder.File("murmur.ini"), "-fg"});
    if (!m_Process.Start(
            {.argv = argv, .outputPath = m_Folder.File("murmur.out"), .appendOutput = true}))
        return false;
    // This process cannot reach another namespace's port: there the log tells.
    uint16_t probePort = 0;
    const bool ready =
        m_Options.argvPrefix.empty()
            ? WaitUntilAccepting(probePort) && WaitUntilProbeLeft(noLog ? 0 : logSize, probePort)
            : WaitUntilLogsListening(noLog ? 0 : logSize);
    if (!ready) {
        Kill();
        return false;
    }
    return true;
}

// Its log (in the foreground, on its output) says so once both its TCP and UDP sockets are
// bound; only what this start wrote counts.
bool MurmurServer::WaitUntilLogsListening(size_t logSizeBefore) {
    return WaitUntil(
               [&] {
                   if (m_Process.WaitForExit(0)) return true;  // it ended already
                   return m_Process.Output().find("Server listening on", logSizeBefore) !=
                          std::string::npos;
               },
               20000) &&
           m_Process.Running();
}

// The probe that found the port accepting is a connection of its own, which holds one of
// murmur's sessions until murmur has seen it close (typically within a few milliseconds): a
// server with room for one would turn the first client away meanwhile. Its log says when it
// let go. Clients may already be connecting again (a restart under a resuming client), so the
// probe's session is found by the probe's own port.
bool MurmurServer::WaitUntilProbeLeft(size_t logSizeBefore, uint16_t probePort) {
    // "<7:(-1)> New connection: 127.0.0.1:40112": the session is the number after '<'. The
    // address is the one the probe came from, whatever address murmur was bound to.
    const std::string opened = "> New connection: ";
    const std::string port = ":" + std::to_string(probePort) + "\n";
    return WaitUntil(
        [&] {
            const std::string output = m_Process.Output();
            if (output.size() < logSizeBefore) return false;
            for (size_t line = output.find(opened, logSizeBefore); line != std::string::npos;
                 line = output.find(opened, line + 1)) {
                const size_t end = output.find('\n', line);
                if (end == std::string::npos) return false;
                if (output.compare(end + 1 - port.size(), port.size(), port) != 0) continue;
                const size_t session = output.rfind('<', line);
                if (session == std::string::npos) return false;
                const std::string tag = output.substr(session, line - session);
                return output.find(tag + "> Connection closed", line) != std::string::npos;
            }
            return false;
        },
        20000);
}

bool MurmurServer::WaitUntilAccepting(uint16_t& probePort) {
    return WaitUntil(
               [&] {
                   if (m_Process.WaitForExit(0)) return true;  // it ended already
                   const int probe = socket(AF_INET, SOCK_STREAM, 0);
                   sockaddr_in address{};
                   address.sin_family = AF_INET;
                   address.sin_port = htons(m_nPort);
                   const bool accepted =
                       inet_pton(AF_INET, m_Options.host.c_str(), &address.sin_addr) == 1 &&
                       connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
                   sockaddr_in local{};
                   socklen_t length = sizeof local;
                   if (accepted &&
                       getsockname(probe, reinterpret_cast<sockaddr*>(&local), &length) == 0)
                       probePort = ntohs(local.sin_port);
                   close(probe);
                   return accepted;
               },
               20000) &&
           m_Process.Running();
}

// A stopped server is continued first (the launcher does so), so that it sees the SIGTERM.
void MurmurServer::Stop() { m_Process.Stop(5000); }

void MurmurServer::Kill() { m_Process.Kill(); }

bool MurmurServer::Signal(int signalNumber) { return m_Process.Signal(signalNumber); }

bool MurmurServer::Restart() {
    Stop();
    return Start();
}

std::string MurmurServer::Output() const { return m_Process.Output(); }
