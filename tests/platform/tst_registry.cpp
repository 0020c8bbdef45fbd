// The device registry of the stand-ins: which folder it uses and which it refuses.
#include "p2p_controls.h"
#include "p2p_core.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using kvo::p2p::registryLookup;
using kvo::p2p::registryPublish;

// Copies the file through the stream buffer, so line ends stay in the result. A path that cannot
// be opened gives an empty string instead of an error, and the comparison in the test then fails
// on the text.
std::string readFile(const std::string &path) {
    std::ifstream f(path);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// A fresh folder of this test's own under TMPDIR.
std::string scratch() {
    // mkdtemp writes the generated name over the six X's, so it needs the string's own writable
    // buffer. TMPDIR is read at the moment of the call.
    std::string t = std::string(getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp") + "/registry.XXXXXX";
    EXPECT_NE(mkdtemp(t.data()), nullptr);
    return t;
}

// Restores the environment the folder is derived from.
struct EnvGuard {
    // The same index links the three arrays: name, saved value, and whether the variable existed.
    std::string names[3] = {"KVO_P2P_DIR", "XDG_RUNTIME_DIR", "TMPDIR"};
    std::string values[3];
    bool had[3] = {};
    EnvGuard() {
        // An unset variable and one set to the empty string both leave values[i] empty; had[i]
        // keeps them apart, so the destructor can unset the first and set the second.
        for (int i = 0; i < 3; ++i)
            if (const char *v = getenv(names[i].c_str())) had[i] = true, values[i] = v;
    }
    // As a destructor it also runs when an ASSERT leaves the test early, so a changed KVO_P2P_DIR
    // does not reach the next test.
    ~EnvGuard() {
        for (int i = 0; i < 3; ++i) {
            if (had[i]) setenv(names[i].c_str(), values[i].c_str(), 1);
            else unsetenv(names[i].c_str());
        }
    }
};

// A null value removes the variable, while "" sets it to empty. The table below needs both cases.
void setOrUnset(const char *name, const char *value) {
    if (value) setenv(name, value, 1);
    else unsetenv(name);
}

TEST(Registry, FolderDerivedInOnePlace) {
    EnvGuard g;
    const std::string uid = std::to_string(getuid());
    // The rows go down the order of precedence: own folder, runtime folder, temporary folder,
    // /tmp. An empty value counts as unset: with runtime and tmp both "", the result is
    // /tmp/kvo-p2p- plus the uid. The uid is added just in the temporary folders, which users may
    // share.
    struct Row {
        const char *dir, *runtime, *tmp;
        std::string want;
    } rows[] = {
        {"/r/own", "/run/user/7", "/t", "/r/own"},
        {nullptr, "/run/user/7", "/t", "/run/user/7/kvo-p2p"},
        {"", "/run/user/7", "/t", "/run/user/7/kvo-p2p"},
        {nullptr, nullptr, "/t", "/t/kvo-p2p-" + uid},
        {nullptr, "", "", "/tmp/kvo-p2p-" + uid},
        {nullptr, nullptr, nullptr, "/tmp/kvo-p2p-" + uid},
    };
    // All three variables are written for each row, so nothing from the row before can decide the
    // result.
    for (const Row &r : rows) {
        setOrUnset("KVO_P2P_DIR", r.dir);
        setOrUnset("XDG_RUNTIME_DIR", r.runtime);
        setOrUnset("TMPDIR", r.tmp);
        EXPECT_EQ(kvo_p2p_registry_dir(), r.want) << (r.dir ? r.dir : "-") << " " << (r.runtime ? r.runtime : "-");
    }
}

TEST(Registry, MissingFolderIsMadePrivate) {
    EnvGuard g;
    // The parent exists and the last part does not, so the publish itself has to create the
    // folder.
    const std::string dir = scratch() + "/reg";
    setenv("KVO_P2P_DIR", dir.c_str(), 1);
    ASSERT_TRUE(registryPublish("KVOTEST-MADE", 4242));
    struct stat st {};
    ASSERT_EQ(stat(dir.c_str(), &st), 0);
    // The mask removes the file type bits from st_mode and leaves the permissions.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(registryLookup("KVOTEST-MADE"), 4242);
}

// The temporary a publish writes first is never one found in place: a link planted at
// its name must not carry the write to the file it points at.
TEST(Registry, PlantedLinkAtTemporaryIsNotFollowed) {
    EnvGuard g;
    const std::string base = scratch();
    const std::string dir = base + "/reg";
    // The folder is made beforehand with mode 0700, so it is accepted and the link can be in place
    // before the publish.
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    setenv("KVO_P2P_DIR", dir.c_str(), 1);
    const std::string precious = base + "/notes.txt";
    std::ofstream(precious) << "the user's own words\n";
    const std::string id = "KVOTEST-LINK";
    // This must match the temporary's name exactly: for process 812 it is ".KVOTEST-LINK.812.tmp".
    // If the naming changes, this line has to follow, or the link lies where no write goes.
    const std::string planted = dir + "/." + id + "." + std::to_string(getpid()) + ".tmp";
    ASSERT_EQ(symlink(precious.c_str(), planted.c_str()), 0);

    EXPECT_TRUE(registryPublish(id, 5151));
    EXPECT_EQ(readFile(precious), "the user's own words\n");
    EXPECT_EQ(registryLookup(id), 5151);

    // a link at the entry's own name is replaced, not written through, and never read
    const std::string entry = dir + "/" + id;
    // The publish above left an entry here, and symlink fails on a name that exists.
    ASSERT_EQ(unlink(entry.c_str()), 0);
    ASSERT_EQ(symlink(precious.c_str(), entry.c_str()), 0);
    EXPECT_EQ(registryLookup(id), -1);
    EXPECT_TRUE(registryPublish(id, 5252));
    EXPECT_EQ(readFile(precious), "the user's own words\n");
    EXPECT_EQ(registryLookup(id), 5252);
}

TEST(Registry, FolderOthersCanWriteIsRefused) {
    EnvGuard g;
    struct Row {
        // What decides is the write bit for group (020) or others (002). 0750 and 0755 give others
        // no more than reading and pass; 0720 and 0702 fail on one bit each. The sticky bit in
        // 01777 does not make up for the open write bits.
        mode_t mode;
        bool trusted;
    } rows[] = {{0700, true}, {0750, true}, {0755, true}, {0770, false},
                {0720, false}, {0702, false}, {0777, false}, {01777, false}};
    for (const Row &r : rows) {
        const std::string dir = scratch() + "/reg";
        ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
        // mkdir filters its mode through the umask: 0777 under umask 022 would become 0755 and be
        // accepted. chmod sets the exact bits.
        ASSERT_EQ(chmod(dir.c_str(), r.mode), 0);
        setenv("KVO_P2P_DIR", dir.c_str(), 1);
        // an entry someone else left there is not believed either
        std::ofstream(dir + "/KVOTEST-MODE") << "4343\n";
        testing::internal::CaptureStderr();
        const bool published = registryPublish("KVOTEST-MODE", 4444);
        const int port = registryLookup("KVOTEST-MODE");
        const std::string log = testing::internal::GetCapturedStderr();
        SCOPED_TRACE(testing::Message() << "mode " << std::oct << r.mode);
        EXPECT_EQ(published, r.trusted);
        // In an accepted folder the publish replaces 4343 with 4444. In a refused one the lookup
        // gives -1, not the 4343 lying there, and the file check below shows that the publish did
        // not touch it.
        EXPECT_EQ(port, r.trusted ? 4444 : -1);
        if (r.trusted) {
            EXPECT_EQ(log, "");
        } else {
            EXPECT_NE(log.find("registry folder " + dir + " refused: writable by others"), std::string::npos)
                << log;
            EXPECT_EQ(readFile(dir + "/KVOTEST-MODE"), "4343\n");
        }
    }
}

TEST(Registry, FolderOfAnotherUserIsRefused) {
    if (geteuid() != 0) GTEST_SKIP() << "handing a folder to another user needs root";
    EnvGuard g;
    const std::string dir = scratch() + "/reg";
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    // The mode stays 0700, so the owner is the one thing left to refuse the folder for.
    ASSERT_EQ(chown(dir.c_str(), 65534, 65534), 0);
    setenv("KVO_P2P_DIR", dir.c_str(), 1);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(registryPublish("KVOTEST-OWNER", 4545));
    EXPECT_EQ(registryLookup("KVOTEST-OWNER"), -1);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("refused: owned by uid 65534"), std::string::npos) << log;
}

TEST(Registry, LinkAsFolderIsRefused) {
    EnvGuard g;
    const std::string base = scratch();
    // The target would be accepted under its own name, so the refusal can come just from the link.
    ASSERT_EQ(mkdir((base + "/real").c_str(), 0700), 0);
    ASSERT_EQ(symlink((base + "/real").c_str(), (base + "/reg").c_str()), 0);
    setenv("KVO_P2P_DIR", (base + "/reg").c_str(), 1);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(registryPublish("KVOTEST-DIRLINK", 4646));
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("refused: not a folder (or a link)"), std::string::npos) << log;
    // Nothing may have been created through the link in the real folder either.
    EXPECT_NE(access((base + "/real/KVOTEST-DIRLINK").c_str(), F_OK), 0);
}

}  // namespace
