// Gives each test its own configuration folder (and so its own per-user registry), also when
// one process runs many tests. A child started by the test keeps the parent's folder.
#pragma once

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "support/ChildTest.h"
#include "support/TempDir.h"

namespace korvel::test {

class FreshConfig {
public:
    FreshConfig() {
        if (std::getenv(kChildRoleVariable) != nullptr)
            return;
        if (const char* old = std::getenv("XDG_CONFIG_HOME"))
            saved_ = old;
        dir_ = std::make_unique<TempDir>("config");
        setenv("XDG_CONFIG_HOME", dir_->path().c_str(), 1);
    }
    ~FreshConfig() {
        if (!dir_)
            return;
        if (saved_)
            setenv("XDG_CONFIG_HOME", saved_->c_str(), 1);
        else
            unsetenv("XDG_CONFIG_HOME");
    }
    FreshConfig(const FreshConfig&) = delete;
    FreshConfig& operator=(const FreshConfig&) = delete;

private:
    std::optional<std::string> saved_;
    std::unique_ptr<TempDir> dir_;
};

} // namespace korvel::test
