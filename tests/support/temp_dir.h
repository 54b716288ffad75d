#pragma once
// Runs a test inside a fresh temporary directory, removed with everything in it at the end.
#include <stdlib.h>

#include <filesystem>

class InTempDir {
public:
    InTempDir() : old_(std::filesystem::current_path()) {
        char tmpl[] = "/tmp/qm_test_XXXXXX";
        dir_ = mkdtemp(tmpl);
        std::filesystem::current_path(dir_);
    }
    ~InTempDir() {
        std::filesystem::current_path(old_);
        std::error_code ignored;
        std::filesystem::permissions(dir_, std::filesystem::perms::owner_all, ignored);
        std::filesystem::remove_all(dir_, ignored);
    }
    InTempDir(const InTempDir&) = delete;
    InTempDir& operator=(const InTempDir&) = delete;

    const std::filesystem::path& path() const { return dir_; }

private:
    std::filesystem::path old_;
    std::filesystem::path dir_;
};
