#pragma once
// Temporary folders of the tests, under $TMPDIR (else /tmp), each removed with everything in it:
// a TempDir when it goes out of scope, an InTempDir's after it has left it, and the one folder
// a test binary shares when the process that made it exits.
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

class TempDir {
public:
    // A fresh folder named "<prefix>_XXXXXX".
    explicit TempDir(const char* prefix = "qm_test") {
        const char* root = std::getenv("TMPDIR");
        std::string pattern = std::string(root != nullptr && root[0] != '\0' ? root : "/tmp") + "/" + prefix;
        pattern += "_XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) std::abort();
        dir_ = pattern;
    }
    ~TempDir() {
        std::error_code ignored;
        // A test may have taken the owner's rights away to see a failure: give them back first.
        std::filesystem::permissions(dir_, std::filesystem::perms::owner_all, ignored);
        std::filesystem::remove_all(dir_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return dir_; }
    // The path of `name` inside the folder, as text.
    std::string file(const std::string& name) const { return (dir_ / name).string(); }

private:
    std::filesystem::path dir_;
};

// Runs a test inside a fresh temporary folder, the working directory again when it ends.
class InTempDir {
public:
    InTempDir() : old_(std::filesystem::current_path()) { std::filesystem::current_path(dir_.path()); }
    ~InTempDir() { std::filesystem::current_path(old_); }
    InTempDir(const InTempDir&) = delete;
    InTempDir& operator=(const InTempDir&) = delete;

    const std::filesystem::path& path() const { return dir_.path(); }

private:
    std::filesystem::path old_;
    TempDir dir_;
};

// One folder for the files a whole test binary shares (sound files its audio engine may keep
// open until the process ends), made on first use. It is removed at exit, only by the process
// that made it: a child forked by a death test leaves it to its parent.
inline const TempDir& processTempDir() {
    static const pid_t owner = getpid();
    static TempDir* dir = [] {
        auto* made = new TempDir("qm_process");
        std::atexit([] {
            if (getpid() == owner) delete dir;
        });
        return made;
    }();
    return *dir;
}
