/*
 * Creates a uniquely named folder under the system temporary directory and deletes it, with its
 * contents, on destruction.
 */
#include "support/TempDir.h"

#include <cstdlib>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace korvel::test {

TempDir::TempDir(const std::string& tag) {
    auto pattern =
        (std::filesystem::temp_directory_path() / ("korvel-test-" + tag + "-XXXXXX")).string();
    // mkdtemp rewrites the XXXXXX in place, so it needs a writable, null-terminated copy.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    path_ = buffer.data();
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(path_, ec);
}

} // namespace korvel::test
