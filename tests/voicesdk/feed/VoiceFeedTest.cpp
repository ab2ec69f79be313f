// The voice feed between a talking client and its relays: frames published by one process reach
// the readers of the same user in order, a reader ends when the feed ends in any way, and
// neither side takes the other when it belongs to another user.
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "TempFolder.h"
#include "WaitUntil.h"
#include "platform/CNamedMutex.h"
#include "ts3client.h"
#include "voicesdk/feed/CVoiceFeedPublisher.h"
#include "voicesdk/feed/CVoiceFeedReader.h"
#include "voicesdk/feed/CVoiceFeedSocket.h"

using namespace voicesdk;
using namespace std::chrono_literals;

namespace {

constexpr const char* kFeed = "test.feed";
constexpr uid_t kNobody = 65534;
constexpr int kWaitMs = 5000;

struct Frame {
    std::vector<uint8_t> bytes;
    bool terminator = false;
    int step = 0;
    bool operator==(const Frame& other) const {
        return bytes == other.bytes && terminator == other.terminator && step == other.step;
    }
};

// A reader that keeps what it was handed.
class RecordingReader {
public:
    RecordingReader()
        : m_Reader([this](const uint8_t* data, size_t size, bool terminator, int step) {
              std::lock_guard<std::mutex> lock(m_Mutex);
              m_Frames.push_back({std::vector<uint8_t>(data, data + size), terminator, step});
          }) {}
    bool Open() { return m_Reader.Open(kFeed); }
    bool Ended() const { return m_Reader.Ended(); }
    std::vector<Frame> Frames() {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Frames;
    }

private:
    std::mutex m_Mutex;
    std::vector<Frame> m_Frames;
    CVoiceFeedReader m_Reader;
};

void Publish(const Frame& frame) {
    CVoiceFeedPublisher::Publish(frame.bytes.data(), frame.bytes.size(), frame.terminator,
                                 frame.step);
}

// Leaves the process as `user`, as an ordinary process of that user (dumpable again, so its own
// /proc entries are its own); false when it cannot.
bool BecomeUser(uid_t user) {
    return setgroups(0, nullptr) == 0 && setresgid(user, user, user) == 0 &&
           setresuid(user, user, user) == 0 && prctl(PR_SET_DUMPABLE, 1) == 0;
}
bool BecomeNobody() { return BecomeUser(kNobody); }

class VoiceFeed : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(m_Runtime.Path().empty());
        if (const char* old = std::getenv("XDG_RUNTIME_DIR")) m_strSavedRuntime = old;
        setenv("XDG_RUNTIME_DIR", m_Runtime.Path().c_str(), 1);
    }
    void TearDown() override {
        CVoiceFeedPublisher::Close();
        if (m_strSavedRuntime.empty())
            unsetenv("XDG_RUNTIME_DIR");
        else
            setenv("XDG_RUNTIME_DIR", m_strSavedRuntime.c_str(), 1);
    }
    std::string SocketPath() const { return m_Runtime.File(kFeed); }
    // A second name of the feed's socket in a folder everyone may enter: the runtime folder
    // keeps other users out, this one lets them try the socket file itself.
    std::string LinkForEveryone() const {
        chmod(m_Open.Path().c_str(), 0711);
        const std::string path = m_Open.File(kFeed);
        unlink(path.c_str());
        return link(SocketPath().c_str(), path.c_str()) == 0 ? path : std::string();
    }

    TempFolder m_Runtime{"zelto-feed-"};
    TempFolder m_Open{"zelto-feed-open-"};
    std::string m_strSavedRuntime;
};

}  // namespace

TEST_F(VoiceFeed, FramesReachEveryReaderInOrder) {
    ASSERT_EQ(CVoiceFeedPublisher::Open(kFeed), ERROR_ok);
    EXPECT_EQ(CVoiceFeedPublisher::Open(kFeed), ERROR_sound_handler_has_device);
    RecordingReader first, second;
    ASSERT_TRUE(first.Open());
    ASSERT_TRUE(second.Open());
    ASSERT_TRUE(WaitUntil([] { return CVoiceFeedPublisher::Readers() == 2; }, kWaitMs));
    const std::vector<Frame> frames = {
        {{1, 2, 3}, false, 1},
        {std::vector<uint8_t>(CVoiceFeedSocket::kMaxFrameBytes, 0x5a), false, 2},
        {{9}, true, CVoiceFeedSocket::kMaxSequenceStep},
    };
    for (const Frame& frame : frames) Publish(frame);
    for (RecordingReader* reader : {&first, &second}) {
        ASSERT_TRUE(WaitUntil([&] { return reader->Frames().size() == frames.size(); }, kWaitMs));
        EXPECT_TRUE(reader->Frames() == frames);
        EXPECT_FALSE(reader->Ended());
    }
}

// The feed ends by Close: the open talk spurt is closed with one frame of silence that carries
// the terminator flag. Without a feed there is nothing to read from the start.
TEST_F(VoiceFeed, ReaderEndsWithTheFeedAndClosesTheSpurt) {
    RecordingReader early;
    EXPECT_FALSE(early.Open());
    EXPECT_TRUE(early.Ended());

    ASSERT_EQ(CVoiceFeedPublisher::Open(kFeed), ERROR_ok);
    RecordingReader reader;
    ASSERT_TRUE(reader.Open());
    ASSERT_TRUE(WaitUntil([] { return CVoiceFeedPublisher::Readers() == 1; }, kWaitMs));
    Publish({{1, 2, 3}, false, 2});
    ASSERT_TRUE(WaitUntil([&] { return reader.Frames().size() == 1; }, kWaitMs));
    CVoiceFeedPublisher::Close();
    ASSERT_TRUE(WaitUntil([&] { return reader.Ended(); }, kWaitMs));
    const std::vector<Frame> frames = reader.Frames();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_TRUE(frames[1].terminator);
    EXPECT_EQ(frames[1].step, 2);
    EXPECT_FALSE(frames[1].bytes.empty());
    EXPECT_FALSE(std::filesystem::exists(SocketPath())) << "the feed's socket stays behind";
}

// A talking client that is killed writes nothing more: its relays see the feed end all the same,
// and the socket it left behind does not keep the next talker from opening the feed.
TEST_F(VoiceFeed, KilledTalkerEndsTheFeed) {
    ChildProcess talker;
    ASSERT_TRUE(talker.Fork([] {
        if (CVoiceFeedPublisher::Open(kFeed) != ERROR_ok) return 1;
        const std::vector<uint8_t> frame = {7, 7};
        for (int i = 0; i < 3000; ++i) {
            CVoiceFeedPublisher::Publish(frame.data(), frame.size(), false, 1);
            std::this_thread::sleep_for(10ms);
        }
        return 0;
    }));
    RecordingReader reader;
    ASSERT_TRUE(WaitUntil([&] { return reader.Open(); }, kWaitMs));
    ASSERT_TRUE(WaitUntil([&] { return !reader.Frames().empty(); }, kWaitMs));
    talker.Kill();
    ASSERT_TRUE(WaitUntil([&] { return reader.Ended(); }, kWaitMs));
    EXPECT_TRUE(reader.Frames().back().terminator);
    EXPECT_TRUE(std::filesystem::exists(SocketPath()));
    EXPECT_EQ(CVoiceFeedPublisher::Open(kFeed), ERROR_ok) << "the stale socket is replaced";
}

// Whether a process as user nobody, connecting to the socket without any check of its own, is
// sent a frame: 0 kept out or turned away, 1 served, 2 not run as nobody.
int StrangerIsServed(const std::string& path) {
    if (!BecomeNobody()) return 2;
    const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", path.c_str());
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) return 0;
    pollfd readable = {fd, POLLIN, 0};
    uint8_t message[64];
    const bool served =
        poll(&readable, 1, kWaitMs) == 1 && recv(fd, message, sizeof(message), MSG_DONTWAIT) > 0;
    close(fd);
    return served ? 1 : 0;
}

// A reader of another user gets nothing: the runtime folder keeps it out, and where the socket
// file is reached by another name, the file keeps it out, and where the file lets it in, the
// feed turns it away by its credentials.
TEST_F(VoiceFeed, ReaderOfAnotherUserIsNotServed) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run a reader as another user";
    for (const bool fileOpenToEveryone : {false, true}) {
        ASSERT_EQ(CVoiceFeedPublisher::Open(kFeed), ERROR_ok);
        struct stat info {};
        ASSERT_EQ(stat(SocketPath().c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0600u);
        if (fileOpenToEveryone) chmod(SocketPath().c_str(), 0666);
        ChildProcess stranger;
        const std::string path = LinkForEveryone();
        ASSERT_FALSE(path.empty());
        ASSERT_TRUE(stranger.Fork([&] { return StrangerIsServed(path); }));
        std::optional<int> code;
        WaitUntil(
            [&] {
                Publish({{1, 2}, false, 1});
                code = stranger.WaitForExit(10);
                return code.has_value();
            },
            2 * kWaitMs);
        ASSERT_TRUE(code) << "socket file open to everyone: " << fileOpenToEveryone;
        EXPECT_EQ(*code, 0) << "socket file open to everyone: " << fileOpenToEveryone;
        EXPECT_EQ(CVoiceFeedPublisher::Readers(), 0u);
        CVoiceFeedPublisher::Close();
    }
}

// A feed of another user whose socket is found where this user's relays look (put there by a
// second name) is not taken for the talker's.
TEST_F(VoiceFeed, FeedOfAnotherUserIsNotRead) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run a feed as another user";
    TempFolder strangerRuntime{"zelto-feed-nobody-"};
    ASSERT_EQ(chown(strangerRuntime.Path().c_str(), kNobody, kNobody), 0);
    const std::string strangerSocket = strangerRuntime.File(kFeed);
    ChildProcess stranger;
    ASSERT_TRUE(stranger.Fork([&] {
        setenv("XDG_RUNTIME_DIR", strangerRuntime.Path().c_str(), 1);
        if (!BecomeNobody() || CVoiceFeedPublisher::Open(kFeed) != ERROR_ok) return 2;
        const std::vector<uint8_t> frame = {7, 7};
        for (int i = 0; i < 3000; ++i) {
            CVoiceFeedPublisher::Publish(frame.data(), frame.size(), false, 1);
            std::this_thread::sleep_for(10ms);
        }
        return 0;
    }));
    ASSERT_TRUE(WaitUntil([&] { return std::filesystem::exists(strangerSocket); }, kWaitMs));
    ASSERT_EQ(link(strangerSocket.c_str(), SocketPath().c_str()), 0);
    RecordingReader reader;
    EXPECT_FALSE(reader.Open());
    EXPECT_TRUE(reader.Ended());
    EXPECT_TRUE(reader.Frames().empty());
    EXPECT_NE(CVoiceFeedPublisher::Open(kFeed), ERROR_ok) << "a running feed holds the name";
}

// What no feed sends ends the reader after the frames before it, as a closed feed does.
TEST_F(VoiceFeed, MessageNoFeedSendsEndsTheReader) {
    const std::vector<uint8_t> good = {0, 1, 0xAA};
    const struct {
        const char* name;
        std::vector<uint8_t> message;
    } cases[] = {
        {"header only", {0, 1}},
        {"empty", {}},
        {"sequence step 0", {0, 0, 0xAA}},
        {"sequence step beyond 120 ms", {0, 13, 0xAA}},
        {"unknown flag", {0x02, 1, 0xAA}},
        {"frame too long", std::vector<uint8_t>(2 + CVoiceFeedSocket::kMaxFrameBytes + 1, 1)},
    };
    for (const auto& c : cases) {
        CVoiceFeedSocket feed;
        ASSERT_TRUE(feed.Listen(kFeed)) << c.name;
        RecordingReader reader;
        ASSERT_TRUE(reader.Open()) << c.name;
        const int peer = accept(feed.Fd(), nullptr, nullptr);
        ASSERT_GE(peer, 0) << c.name;
        ASSERT_EQ(send(peer, good.data(), good.size(), 0), static_cast<ssize_t>(good.size()));
        // A zero-length message reads like the end of the feed: the same outcome.
        send(peer, c.message.data(), c.message.size(), 0);
        EXPECT_TRUE(WaitUntil([&] { return reader.Ended(); }, kWaitMs)) << c.name;
        const std::vector<Frame> frames = reader.Frames();
        ASSERT_EQ(frames.size(), 2u) << c.name;
        EXPECT_EQ(frames[0].bytes, std::vector<uint8_t>{0xAA}) << c.name;
        EXPECT_TRUE(frames[1].terminator) << c.name;
        close(peer);
    }
}

// Another user who made /tmp/zelto-<uid> first (the old fallback's name), as a folder or as a
// symlink, keeps no talker of that uid from its mutex and feed: without $XDG_RUNTIME_DIR they
// live under the user's own home. Run as a uid of its own (no user's), so the /tmp name is this
// test's alone.
TEST_F(VoiceFeed, SquattedTmpFolderKeepsNoTalkerFromMutexAndFeed) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run as another user and squat for nobody";
    const uid_t user = static_cast<uid_t>(200000 + getpid() % 100000);
    const std::string squatted = "/tmp/zelto-" + std::to_string(user);
    TempFolder home{"zelto-feed-home-"}, theirs{"zelto-feed-squat-"};
    ASSERT_EQ(chown(home.Path().c_str(), user, user), 0);
    ASSERT_EQ(chown(theirs.Path().c_str(), kNobody, kNobody), 0);
    const struct {
        const char* name;
        std::function<bool()> squat;
    } cases[] = {
        {"folder",
         [&] {
             return mkdir(squatted.c_str(), 0700) == 0 &&
                    lchown(squatted.c_str(), kNobody, kNobody) == 0;
         }},
        {"symlink",
         [&] {
             return symlink(theirs.Path().c_str(), squatted.c_str()) == 0 &&
                    lchown(squatted.c_str(), kNobody, kNobody) == 0;
         }},
    };
    for (const auto& c : cases) {
        std::filesystem::remove_all(squatted);
        ASSERT_TRUE(c.squat()) << c.name;
        ChildProcess talker;
        ASSERT_TRUE(talker.Fork([&] {
            unsetenv("XDG_RUNTIME_DIR");
            unsetenv("XDG_CACHE_HOME");
            setenv("HOME", home.Path().c_str(), 1);
            if (!BecomeUser(user)) return 2;
            bool existed = true;
            const auto mutex = platform::CNamedMutex::Create("talk", existed);
            if (!mutex || existed || !platform::CNamedMutex::Exists("talk")) return 3;
            if (CVoiceFeedPublisher::Open(kFeed) != ERROR_ok) return 4;
            const int reader = CVoiceFeedSocket::Connect(kFeed);
            if (reader < 0) return 5;
            close(reader);
            CVoiceFeedPublisher::Close();
            return 0;
        }));
        const std::optional<int> code = talker.WaitForExit(kWaitMs);
        ASSERT_TRUE(code) << c.name;
        EXPECT_EQ(*code, 0) << c.name << " (3: no mutex, 4: no feed, 5: feed not reached)";
        EXPECT_TRUE(std::filesystem::exists(home.File(".cache/zelto/run"))) << c.name;
        EXPECT_TRUE(std::filesystem::is_empty(theirs.Path())) << c.name;
    }
    std::filesystem::remove_all(squatted);
}
