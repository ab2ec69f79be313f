#include "MurmurServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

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

MurmurServer::MurmurServer() : MurmurServer(Options{}) {}

MurmurServer::MurmurServer(Options options) : m_options(std::move(options)) {
    std::string pattern = (std::filesystem::temp_directory_path() / "zelto-murmur-XXXXXX").string();
    if (mkdtemp(pattern.data())) {
        m_folder = pattern;
        chmod(m_folder.c_str(), 0777);  // murmur runs as mumble-server when started by root
    }
    m_port = FindFreePort();
}

MurmurServer::~MurmurServer() {
    Stop();
    if (!m_folder.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(m_folder, ignored);
    }
}

bool MurmurServer::WriteIni() const {
    if (!CopyReadable(ZELTO_MURMUR_CERT, m_folder + "/cert.pem") ||
        !CopyReadable(ZELTO_MURMUR_KEY, m_folder + "/key.pem"))
        return false;
    std::ofstream ini(m_folder + "/murmur.ini");
    ini << "database=" << m_folder << "/murmur.sqlite\n"
        << "logfile=" << m_folder << "/murmur.log\n"
        << "host=127.0.0.1\n"
        << "port=" << m_port << "\n"
        << "serverpassword=" << m_options.password << "\n"
        << "users=" << m_options.maxUsers << "\n"
        << "sslCert=" << m_folder << "/cert.pem\n"
        << "sslKey=" << m_folder << "/key.pem\n"
        << "registerName=zelto test\n"
        << "welcometext=zelto test server\n"
        << "bonjour=false\n"
        // Tests connect many times from one address, and sometimes wrongly on purpose.
        << "autobanAttempts=0\n";
    ini.close();
    chmod((m_folder + "/murmur.ini").c_str(), 0644);
    return static_cast<bool>(ini);
}

bool MurmurServer::Start() {
    if (m_pid > 0) return true;
    if (m_folder.empty() || m_port == 0 || !WriteIni()) return false;
    const std::string ini = m_folder + "/murmur.ini";
    const std::string output = m_folder + "/murmur.out";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    char* argv[] = {const_cast<char*>(kMurmurd), const_cast<char*>("-ini"),
                    const_cast<char*>(ini.c_str()), const_cast<char*>("-fg"), nullptr};
    pid_t pid = -1;
    const int result = posix_spawn(&pid, kMurmurd, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (result != 0) return false;
    m_pid = pid;
    if (!WaitUntilAccepting()) {
        Kill();
        return false;
    }
    return true;
}

bool MurmurServer::WaitUntilAccepting() const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        if (waitpid(m_pid, &status, WNOHANG) == m_pid) return false;  // it ended already
        const int probe = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(m_port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const bool accepted =
            connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        close(probe);
        if (accepted) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

void MurmurServer::WaitForExit(int waitMs) {
    for (int waited = 0; waited < waitMs; waited += 20) {
        int status = 0;
        if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void MurmurServer::Stop() {
    if (m_pid <= 0) return;
    kill(m_pid, SIGCONT);  // a stopped process would not see the SIGTERM
    kill(m_pid, SIGTERM);
    WaitForExit(5000);
    if (m_pid > 0) Kill();
}

void MurmurServer::Kill() {
    if (m_pid <= 0) return;
    kill(m_pid, SIGKILL);
    int status = 0;
    waitpid(m_pid, &status, 0);
    m_pid = -1;
}

bool MurmurServer::Signal(int signalNumber) { return m_pid > 0 && kill(m_pid, signalNumber) == 0; }

bool MurmurServer::Restart() {
    Stop();
    return Start();
}

std::string MurmurServer::Output() const {
    std::ifstream file(m_folder + "/murmur.out");
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}
