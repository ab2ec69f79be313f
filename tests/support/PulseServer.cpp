#include "PulseServer.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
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
constexpr int kPollMs = 50;

std::string MakeFolder() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "zelto-pulse-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) return "";
    return tmpl;
}

// Starts `argv` with `env` (NAME=value texts), its output appended to `logPath`.
pid_t Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
            const std::string& logPath) {
    std::vector<char*> args, envp;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                     0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

// Waits at most `timeoutMs` for `pid`; returns its wait status, or -1 when it is still running.
int WaitFor(pid_t pid, int timeoutMs) {
    for (int waited = 0; waited <= timeoutMs; waited += kPollMs) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) return status;
        std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
    }
    return -1;
}

void KillAndReap(pid_t pid, int signal, int graceMs) {
    kill(pid, signal);
    if (WaitFor(pid, graceMs) != -1) return;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}
}  // namespace

PulseServer::PulseServer(std::vector<std::string> sinks, Kind kind)
    : m_sinks(std::move(sinks)), m_kind(kind), m_folder(MakeFolder()) {}

PulseServer::~PulseServer() {
    Stop();
    if (!m_folder.empty()) std::filesystem::remove_all(m_folder);
}

std::string PulseServer::Address() const {
    return "unix:" + m_folder + (m_kind == Kind::PipeWire ? "/run/pulse/native" : "/native");
}

void PulseServer::UseInThisProcess() const { setenv("PULSE_SERVER", Address().c_str(), 1); }

std::vector<std::string> PulseServer::Environment() const {
    // Everything PulseAudio would look for in the user's folders is kept in the private one, so
    // parallel tests and a desktop session never meet.
    std::vector<std::string> env = {
        "HOME=" + m_folder + "/home",
        "XDG_RUNTIME_DIR=" + m_folder + "/run",
        "PULSE_RUNTIME_PATH=" + m_folder + "/run/pulse",
        "PULSE_STATE_PATH=" + m_folder + "/state",
        "XDG_CONFIG_HOME=" + m_folder + "/home/.config",
        "XDG_STATE_HOME=" + m_folder + "/state",
        "PIPEWIRE_RUNTIME_DIR=" + m_folder + "/run",
        "PULSE_SERVER=" + Address(),
    };
    // PipeWire's session manager keeps the default devices only with a session bus.
    if (m_kind == Kind::PipeWire)
        env.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=" + m_folder + "/run/bus");
    if (const char* path = getenv("PATH")) env.push_back(std::string("PATH=") + path);
    return env;
}

bool PulseServer::Start() {
    if (m_folder.empty() || Running()) return Running();
    for (const char* sub : {"/home", "/run", "/run/pulse", "/state"}) {
        mkdir((m_folder + sub).c_str(), 0700);
    }
    if (m_kind == Kind::PipeWire) return StartPipeWire();
    std::vector<std::string> argv = {
        "pulseaudio",
        "-n",
        "--daemonize=no",
        "--exit-idle-time=-1",
        "--disable-shm=yes",
        "--use-pid-file=no",
        "--log-target=stderr",
        "--log-level=notice",
        "-L",
        "module-native-protocol-unix socket=" + m_folder + "/native auth-anonymous=1"};
    for (const auto& sink : m_sinks) {
        argv.push_back("-L");
        argv.push_back("module-null-sink sink_name=" + sink);
    }
    m_pid = Spawn(argv, Environment(), m_folder + "/pulse.log");
    if (m_pid <= 0) {
        m_pid = -1;
        return false;
    }
    if (WaitUntilAnswering()) return true;
    Stop();
    return false;
}

// The graph, its session manager, then the PulseAudio protocol server; the null sinks are loaded
// through that protocol, as a user's pactl would.
bool PulseServer::StartPipeWire() {
    const std::vector<std::string> env = Environment();
    const std::string bus = m_folder + "/run/bus";
    const std::vector<std::vector<std::string>> helpers = {
        {"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=unix:path=" + bus},
        {"pipewire"},
        {"wireplumber"}};
    for (const auto& helper : helpers) {
        const pid_t pid = Spawn(helper, env, m_folder + "/pulse.log");
        if (pid <= 0) {
            Stop();
            return false;
        }
        m_helpers.push_back(pid);
        for (int waited = 0; waited < 5000 && !std::filesystem::exists(bus); waited += kPollMs)
            std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
    }
    m_pid = Spawn({"pipewire-pulse"}, env, m_folder + "/pulse.log");
    if (m_pid <= 0) m_pid = -1;
    bool ready = m_pid > 0 && WaitUntilAnswering();
    for (const auto& sink : m_sinks)
        ready = ready && Pactl({"load-module", "module-null-sink", "sink_name=" + sink});
    if (!ready) Stop();
    return ready;
}

bool PulseServer::WaitUntilAnswering() const {
    constexpr int kStartTimeoutMs = 10000;
    for (int waited = 0; waited < kStartTimeoutMs; waited += kPollMs) {
        int status = 0;
        if (waitpid(m_pid, &status, WNOHANG) == m_pid) return false;  // it gave up
        if (std::filesystem::exists(Address().substr(5)) && Pactl({"info"})) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
    }
    return false;
}

void PulseServer::Stop() {
    constexpr int kGraceMs = 5000;
    if (m_pid > 0) KillAndReap(m_pid, SIGTERM, kGraceMs);
    m_pid = -1;
    for (auto helper = m_helpers.rbegin(); helper != m_helpers.rend(); ++helper)
        KillAndReap(*helper, SIGTERM, kGraceMs);
    m_helpers.clear();
}

std::string PulseServer::Output() const {
    std::ifstream log(m_folder + "/pulse.log");
    std::stringstream text;
    text << log.rdbuf();
    return m_folder.empty() ? "no private folder for pulseaudio" : text.str();
}

bool PulseServer::Run(const std::vector<std::string>& argv, int timeoutMs) const {
    const pid_t pid = Spawn(argv, Environment(), m_folder + "/tool.log");
    if (pid <= 0) return false;
    const int status = WaitFor(pid, timeoutMs);
    if (status == -1) {
        KillAndReap(pid, SIGKILL, 0);
        return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool PulseServer::Pactl(const std::vector<std::string>& args) const {
    std::vector<std::string> argv = {"pactl"};
    argv.insert(argv.end(), args.begin(), args.end());
    return Run(argv);
}

pid_t PulseServer::StartTool(const std::vector<std::string>& argv) const {
    return Spawn(argv, Environment(), m_folder + "/tool.log");
}

bool PulseServer::StopTool(pid_t pid, int timeoutMs) {
    if (pid <= 0) return false;
    kill(pid, SIGINT);
    const int status = WaitFor(pid, timeoutMs);
    if (status != -1) return true;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return false;
}
