// Reads a string of bytes as the helper's protocol reads a pipe: exactly what is asked, or false
// once the bytes run out. For tests and fuzz targets that feed the protocol without a process.
#pragma once

#include <cstddef>
#include <string>

class BytesReader {
public:
    explicit BytesReader(const std::string& bytes) : bytes_(&bytes) {}

    bool operator()(void* to, std::size_t size) {
        if (bytes_->size() - at_ < size)
            return false;
        bytes_->copy(static_cast<char*>(to), size, at_);
        at_ += size;
        return true;
    }
    // How much has been read.
    std::size_t at() const { return at_; }

private:
    const std::string* bytes_;
    std::size_t at_ = 0;
};
