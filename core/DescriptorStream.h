#pragma once

#include <ostream>
#include <streambuf>

namespace vadarovozu {

/// Sends whatever it is given to a socket, at once. The descriptor stays its owner's. A peer that has gone makes the
/// write fail; it raises no signal.
class fdoutbuf : public std::streambuf {
public:
    explicit fdoutbuf(int descriptor) : m_descriptor(descriptor) {}

protected:
    std::streamsize xsputn(const char* data, std::streamsize count) override;
    int overflow(int character) override;

private:
    const int m_descriptor;
};

/// An output stream over an `fdoutbuf`.
class fdostream : public std::ostream {
public:
    explicit fdostream(int descriptor) : std::ostream(nullptr), m_buffer(descriptor) { rdbuf(&m_buffer); }

private:
    fdoutbuf m_buffer;
};

}  // namespace vadarovozu
